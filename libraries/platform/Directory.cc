/*
 * Reads the system's account files and turns them into user records, and decides from the login
 * rules which accounts belong to people. Text flows from a size-limited file read through line and
 * field splitting into pure parsers, which take strings and touch no files. The lookups join the
 * password and shadow files by user name, then add a picture. Nothing is cached, so each call sees
 * the files as they are then.
 */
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
  // O_NONBLOCK keeps the open from hanging when the path is a FIFO with no writer; the
  // regular-file check then turns such a path away.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st;
  // Checks the open descriptor and not the path, so the file examined is the file read.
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

// Empty fields are kept: "a::b" gives "a", "" and "b", and an empty line gives one empty field.
// ParseAccounts counts fields and relies on this.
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

// Visits empty lines too, but a final newline does not produce an extra one. A carriage return at
// the end of a line is dropped.
template <typename Visit>
void ForEachLine(const std::string& text, Visit visit) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    visit(line);
    start = end + 1;
  }
}

std::optional<uid_t> ParseId(const std::string& text) {
  // Ten digits are enough for any 32-bit id and can't overflow the 64-bit sum; 4294967295 passes
  // and 4294967296 is refused below.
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

// Keeps the stored hash out of the record. Only "*" and an empty field stay recognizable;
// everything else, "!" included, becomes the same eight asterisks.
std::string PasswordForm(const std::string& field) {
  if (field == "*" || field.empty()) return field;
  return "********";
}

// A name that can safely be a file name in the account service's folders.
bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    // Folds ASCII letters only, whatever the locale: 'A' is 65 and becomes 97. Other bytes must
    // match exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// PictureOf appends the name to folder paths, where a slash or a dot name would reach outside the
// folder.
bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Prefers the Icon entry in the account's key file and falls back to a regular file named after
// the user in the icons folder. Only lines under "[User]" count, and the last Icon line wins; if
// it is empty, the fallback applies.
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

// A login.defs number: decimal, 0x hexadecimal or 0 octal, as strtoul reads
// them with base 0, within the range of user ids.
std::optional<uid_t> ParseLoginNumber(const std::string& text) {
  // The leading digit is required because strtoull would also take blanks and a sign. With base 0,
  // "1000" and "0x3E8" both give 1000, "010" gives 8, and "08" is refused because parsing stops at
  // the 8.
  if (text.empty() || text.size() > 24 || text[0] < '0' || text[0] > '9') return std::nullopt;
  // strtoull reports overflow through errno and never clears it, so an old error would otherwise
  // be taken for a new one.
  errno = 0;
  char* end = nullptr;
  unsigned long long value = strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || value > 0xfffffffeull) return std::nullopt;
  return static_cast<uid_t>(value);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Takes the first two words of each line as name and value. A later valid line overrides an
// earlier one, and a bad value leaves the limit as it was. "#UID_MIN" is a different word, so
// commented lines drop out.
LoginRules LoginRules::Parse(const std::string& loginDefs, const std::optional<std::string>& shells) {
  LoginRules rules;
  ForEachLine(loginDefs, [&](const std::string& line) {
    size_t at = 0;
    while (at < line.size() && IsBlank(line[at])) at++;
    size_t nameEnd = at;
    while (nameEnd < line.size() && !IsBlank(line[nameEnd])) nameEnd++;
    const std::string name = line.substr(at, nameEnd - at);
    if (name != "UID_MIN" && name != "UID_MAX") return;
    size_t valueStart = nameEnd;
    while (valueStart < line.size() && IsBlank(line[valueStart])) valueStart++;
    size_t valueEnd = valueStart;
    while (valueEnd < line.size() && !IsBlank(line[valueEnd])) valueEnd++;
    auto value = ParseLoginNumber(line.substr(valueStart, valueEnd - valueStart));
    if (!value) return;
    (name == "UID_MIN" ? rules.minUid : rules.maxUid) = *value;
  });
  // No shells text leaves the list unset, which turns the shell check off. An empty text gives an
  // empty list, which no account passes.
  if (shells) {
    rules.shells.emplace();
    ForEachLine(*shells, [&](const std::string& line) {
      size_t start = 0;
      while (start < line.size() && IsBlank(line[start])) start++;
      size_t end = line.size();
      while (end > start && IsBlank(line[end - 1])) end--;
      // Only absolute paths are taken, which also drops comments and blank lines.
      if (start < end && line[start] == '/') rules.shells->push_back(line.substr(start, end - start));
    });
  }
  return rules;
}

bool LoginRules::IsPersonalAccount(const UserRecord& user) const {
  // Root is refused even when minUid is 0; both limits are inclusive.
  if (user.uid == 0 || user.uid < minUid || user.uid > maxUid || user.locked) return false;
  if (!user.shell) return false;
  // Goes by the last path component, so "/sbin/nologin" and "/usr/sbin/nologin" are both refused.
  const std::string shell = BaseName(*user.shell);
  if (shell == "nologin" || shell == "false" || shell.empty()) return false;
  if (shells) {
    bool listed = false;
    // The whole path has to match: "/usr/bin/bash" is not covered by a listed "/bin/bash".
    for (const std::string& s : *shells) listed = listed || s == *user.shell;
    if (!listed) return false;
  }
  return true;
}

LoginRules Directory::ReadLoginRules() {
  // An unreadable login.defs counts as empty and keeps the default limits, while an unreadable
  // shells file stays absent, so Parse sets no list.
  return LoginRules::Parse(ReadSmallFile(kLoginDefsPath).value_or(""), ReadSmallFile(kShellsPath));
}

std::vector<UserRecord> Directory::ParseAccounts(const std::string& passwd,
                                                 const std::string& shadow) {
  std::map<std::string, std::string> shadowed;
  ForEachLine(shadow, [&](const std::string& line) {
    std::vector<std::string> fields = Split(line, ':');
    // emplace keeps the first entry when a name occurs twice.
    if (fields.size() >= 2 && !fields[0].empty()) shadowed.emplace(fields[0], fields[1]);
  });
  std::vector<UserRecord> users;
  ForEachLine(passwd, [&](const std::string& line) {
    std::vector<std::string> fields = Split(line, ':');
    // Lines starting with + or - are NIS compatibility entries, not accounts. The exact count of
    // seven makes the field indexes below valid.
    if (fields.size() != 7 || fields[0].empty() || fields[0][0] == '+' || fields[0][0] == '-') return;
    auto uid = ParseId(fields[2]);
    if (!uid) return;
    UserRecord user;
    user.name = fields[0];
    user.uid = *uid;
    std::string password = fields[1];
    // "x" means the password is in the shadow file. Without an entry there, as when that file
    // can't be read, the "x" stays and the account counts as not locked.
    if (password == "x") {
      auto it = shadowed.find(user.name);
      if (it != shadowed.end()) password = it->second;
    }
    user.password = PasswordForm(password);
    // Tests the raw field, not user.password: the masked form starts with an asterisk and would
    // make every account with a password look locked.
    user.locked = !password.empty() && (password[0] == '!' || password[0] == '*');
    // The full name ends at the first comma: "Web User,Room 4" gives "Web User". Without a comma
    // the whole field is used.
    user.fullName = NonEmpty(fields[4].substr(0, fields[4].find(',')));
    user.home = NonEmpty(fields[5]);
    user.shell = NonEmpty(fields[6]);
    users.push_back(std::move(user));
  });
  return users;
}

// Nothing means the password file could not be read; an empty list means it held no valid account.
// An unreadable shadow file does not fail the call.
std::optional<std::vector<UserRecord>> Directory::AllUsers() {
  auto passwd = ReadSmallFile(kPasswdPath);
  if (!passwd) return std::nullopt;
  std::vector<UserRecord> users = ParseAccounts(*passwd, ReadSmallFile(kShadowPath).value_or(""));
  for (UserRecord& user : users) user.picture = PictureOf(user.name);
  return users;
}

// The first match in file order wins, and only that user's picture is looked up, by the spelling
// in the file and not the caller's.
std::optional<UserRecord> Directory::FindUser(const std::string& name) {
  auto passwd = ReadSmallFile(kPasswdPath);
  if (!passwd) return std::nullopt;
  for (UserRecord& user : ParseAccounts(*passwd, ReadSmallFile(kShadowPath).value_or(""))) {
    if (EqualIgnoringCase(user.name, name)) {
      user.picture = PictureOf(user.name);
      // user refers to an element of the temporary list, so without the move the record would be
      // copied.
      return std::move(user);
    }
  }
  return std::nullopt;
}

}  // namespace platform
