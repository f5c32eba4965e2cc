#include "platform/Directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>

namespace platform {
namespace {

// The account files are small; anything larger is not read at all.
constexpr size_t kMaxAccountFileSize = 16u * 1024u * 1024u;

std::optional<std::string> ReadSmallFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) > kMaxAccountFileSize) {
    close(fd);
    return std::nullopt;
  }
  std::string text;
  char buffer[8192];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > kMaxAccountFileSize) break;
  }
  close(fd);
  return text;
}

std::vector<std::string> Split(const std::string& line, char separator) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t end = line.find(separator, start);
    fields.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return fields;
}

// No account line comes near this length; a longer one is planted and is
// skipped whole rather than split or truncated into a different record.
constexpr size_t kMaxLineLength = 4096;

template <typename Visit>
void ForEachLine(const std::string& text, Visit visit) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end - start > kMaxLineLength) {
      start = end + 1;
      continue;
    }
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    visit(line);
    start = end + 1;
  }
}

std::optional<uid_t> ParseId(const std::string& text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > 0xffffffffu) return std::nullopt;
  return static_cast<uid_t>(value);
}

std::optional<std::string> NonEmpty(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// A field beginning with '!' (locked) or '*' (never set) holds no password
// that can be used: both read as the "no password" mark.
std::string PasswordForm(const std::string& field) {
  if (field.empty()) return field;
  if (field[0] == '*' || field[0] == '!') return "*";
  return "********";
}

// A name that can safely be a file name in the account service's folders.
bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::optional<std::string> PictureOf(const std::string& name) {
  if (!IsPlainName(name)) return std::nullopt;
  if (auto keyfile = ReadSmallFile(Directory::kAccountsUsersFolder + name)) {
    bool inUser = false;
    std::optional<std::string> icon;
    ForEachLine(*keyfile, [&](const std::string& line) {
      if (!line.empty() && line[0] == '[') {
        inUser = line == "[User]";
      } else if (inUser && line.rfind("Icon=", 0) == 0) {
        icon = line.substr(5);
      }
    });
    if (icon && !icon->empty()) return icon;
  }
  std::string path = Directory::kAccountsIconsFolder + name;
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
  return std::nullopt;
}

}  // namespace

std::vector<UserRecord> Directory::ParseAccounts(const std::string& passwd,
                                                 const std::string& shadow) {
  std::map<std::string, std::string> shadowed;
  ForEachLine(shadow, [&](const std::string& line) {
    std::vector<std::string> fields = Split(line, ':');
    if (fields.size() >= 2 && !fields[0].empty()) shadowed.emplace(fields[0], fields[1]);
  });
  std::vector<UserRecord> users;
  ForEachLine(passwd, [&](const std::string& line) {
    std::vector<std::string> fields = Split(line, ':');
    if (fields.size() != 7 || fields[0].empty() || fields[0][0] == '+' || fields[0][0] == '-') return;
    auto uid = ParseId(fields[2]);
    if (!uid) return;
    UserRecord user;
    user.name = fields[0];
    user.uid = *uid;
    std::string password = fields[1];
    if (password == "x") {
      auto it = shadowed.find(user.name);
      if (it != shadowed.end()) password = it->second;
    }
    user.password = PasswordForm(password);
    user.fullName = NonEmpty(fields[4].substr(0, fields[4].find(',')));
    user.home = NonEmpty(fields[5]);
    user.shell = NonEmpty(fields[6]);
    users.push_back(std::move(user));
  });
  return users;
}

std::optional<std::vector<UserRecord>> Directory::AllUsers() {
  auto passwd = ReadSmallFile(kPasswdPath);
  if (!passwd) return std::nullopt;
  std::vector<UserRecord> users = ParseAccounts(*passwd, ReadSmallFile(kShadowPath).value_or(""));
  for (UserRecord& user : users) user.picture = PictureOf(user.name);
  return users;
}

std::optional<UserRecord> Directory::FindUser(const std::string& name) {
  auto passwd = ReadSmallFile(kPasswdPath);
  if (!passwd) return std::nullopt;
  for (UserRecord& user : ParseAccounts(*passwd, ReadSmallFile(kShadowPath).value_or(""))) {
    if (EqualIgnoringCase(user.name, name)) {
      user.picture = PictureOf(user.name);
      return std::move(user);
    }
  }
  return std::nullopt;
}

}  // namespace platform
