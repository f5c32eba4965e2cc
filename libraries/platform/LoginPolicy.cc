#include "platform/LoginPolicy.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "platform/RegularFile.h"

namespace platform {
namespace {

constexpr size_t kMaxFileSize = 1u << 20;

// Only a regular file, opened without blocking: a pipe in its place cannot
// hold the reader up.
std::optional<std::string> ReadText(const char* path) {
  std::string text;
  if (ReadRegularFile(path, kMaxFileSize, &text) != ReadFileStatus::kOK) return std::nullopt;
  return text;
}

// A number as useradd reads it: decimal, 0x hexadecimal or 0 octal.
std::optional<uid_t> ParseNumber(const std::string& text) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return std::nullopt;
  errno = 0;
  char* end = nullptr;
  unsigned long long value = strtoull(text.c_str(), &end, 0);
  if (errno != 0 || end == text.c_str() || *end != '\0' || value > 0xfffffffeull) return std::nullopt;
  return static_cast<uid_t>(value);
}

}  // namespace

LoginPolicy LoginPolicy::Read(const char* loginDefsPath, const char* shellsPath) {
  return Parse(ReadText(loginDefsPath).value_or(""), ReadText(shellsPath));
}

LoginPolicy LoginPolicy::Parse(const std::string& loginDefs, const std::optional<std::string>& shells) {
  LoginPolicy policy;
  std::optional<uid_t> low, high;
  std::istringstream defs(loginDefs);
  std::string line;
  while (std::getline(defs, line)) {
    std::istringstream words(line);
    std::string key, value, extra;
    if (!(words >> key >> value) || key[0] == '#') continue;
    if (words >> extra && extra[0] != '#') continue;  // not a "KEY VALUE" line
    if (key == "UID_MIN") low = ParseNumber(value);
    if (key == "UID_MAX") high = ParseNumber(value);
  }
  if (low) policy.uidMin_ = *low;
  if (high) policy.uidMax_ = *high;
  if (policy.uidMin_ > policy.uidMax_) policy = LoginPolicy();  // a reversed range: the defaults
  if (shells) {
    policy.shells_.emplace();
    std::istringstream list(*shells);
    while (std::getline(list, line)) {
      // As the C library reads it: an entry starts at the first '/' and ends
      // at a blank or a '#'; a '#' before any '/' makes the line a comment.
      size_t start = line.find_first_of("/#");
      if (start == std::string::npos || line[start] == '#') continue;
      size_t end = line.find_first_of(" \t\r\f\v#", start);
      policy.shells_->push_back(line.substr(start, end == std::string::npos ? end : end - start));
    }
  }
  return policy;
}

bool LoginPolicy::IsPersonAccount(const UserRecord& user) const {
  // Root is never a person's account, whatever login.defs says.
  if (user.uid == 0 || user.uid < uidMin_ || user.uid > uidMax_) return false;
  // Directory gives "*" for a password that was never set or is locked.
  if (!user.password || *user.password == "*") return false;
  std::string shell = user.shell.value_or("/bin/sh");
  std::string name = shell.substr(shell.find_last_of('/') + 1);
  if (name == "nologin" || name == "false") return false;
  return !shells_ || std::find(shells_->begin(), shells_->end(), shell) != shells_->end();
}

}  // namespace platform
