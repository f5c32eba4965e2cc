#pragma once
// The local user accounts, read from the passwd and shadow files (the local
// databases only, not other name services):
//
//   /etc/passwd   name:password:uid:gid:gecos:home:shell
//   /etc/shadow   name:password:...        (readable by the super-user)
//
// Account pictures are kept where the desktop's account service keeps
// them: the "Icon" key of the [User] group in
// "/var/lib/AccountsService/users/<name>", else the file
// "/var/lib/AccountsService/icons/<name>" when it exists. No photo data is
// stored in the account records on this platform.
//
// Every call reads the files afresh. Thread-safe (no shared state). Lines
// that do not have the fields they need are skipped.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace platform {

struct UserRecord {
  std::string name;                     // short (login) name
  uid_t uid = 0;
  std::optional<std::string> fullName;  // first GECOS field, when not empty
  std::optional<std::string> shell;     // login shell, when not empty
  // The password field as the account's visibility needs it: "*" for an
  // account that has no password by design, "" for an empty field, and
  // "********" for any other value (the hash itself is never carried).
  std::optional<std::string> password;
  // The password field begins with "!" or "*": no password login.
  bool locked = false;
  std::optional<std::string> home;
  std::optional<std::string> picture;   // path of the account's picture file
  std::optional<std::vector<uint8_t>> photo;  // image data (none here)
};

// Which accounts a person logs in with, as the login screen tells them
// from service accounts: /etc/login.defs gives the range of their user ids
// (UID_MIN, UID_MAX; decimal, 0x hex or 0 octal), /etc/shells the login
// shells (when it can be read).
struct LoginRules {
  uid_t minUid = 1000;
  uid_t maxUid = 60000;
  std::optional<std::vector<std::string>> shells;

  // Parsers of the two files' texts; a value that is missing or cannot be
  // read keeps its default.
  static LoginRules Parse(const std::string& loginDefs, const std::optional<std::string>& shells);
  // A person's account: a user id in the range (root never), a login shell
  // (not nologin or false, and listed when the list is known), and a
  // password that is not locked.
  bool IsPersonalAccount(const UserRecord& user) const;
};

class Directory {
 public:
  static constexpr const char* kLoginDefsPath = "/etc/login.defs";
  static constexpr const char* kShellsPath = "/etc/shells";
  static constexpr const char* kPasswdPath = "/etc/passwd";
  static constexpr const char* kShadowPath = "/etc/shadow";
  static constexpr const char* kAccountsUsersFolder = "/var/lib/AccountsService/users/";
  static constexpr const char* kAccountsIconsFolder = "/var/lib/AccountsService/icons/";

  // Every account in file order; nothing when the passwd file cannot be read.
  static std::optional<std::vector<UserRecord>> AllUsers();
  // The first account whose name equals name ignoring case; nothing when
  // there is none or the passwd file cannot be read.
  static std::optional<UserRecord> FindUser(const std::string& name);

  // The rules of this machine's files, read afresh.
  static LoginRules ReadLoginRules();

  // The parsers under them (passwd text, shadow text), for tests and fuzzing.
  static std::vector<UserRecord> ParseAccounts(const std::string& passwd, const std::string& shadow);
};

}  // namespace platform
