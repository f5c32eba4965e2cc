#pragma once
// Which local accounts are people's accounts, as the login screens of this
// platform decide it: a user id from UID_MIN to UID_MAX of /etc/login.defs
// (1000 to 60000 when not set), a login shell (not nologin or false, and
// one of /etc/shells when that file can be read; an empty shell field means
// /bin/sh), and a password that can be used (not locked with '!' nor '*').
// Root and the service accounts are never people's accounts.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/Directory.h"

namespace platform {

class LoginPolicy {
 public:
  static constexpr const char* kLoginDefsPath = "/etc/login.defs";
  static constexpr const char* kShellsPath = "/etc/shells";

  // Reads both files afresh (other paths only in tests). A file that is not
  // a regular file is one that cannot be read.
  static LoginPolicy Read(const char* loginDefsPath = kLoginDefsPath, const char* shellsPath = kShellsPath);
  // From their texts; shells is nothing when the file could not be read.
  static LoginPolicy Parse(const std::string& loginDefs, const std::optional<std::string>& shells);

  bool IsPersonAccount(const UserRecord& user) const;

  uid_t uidMin() const { return uidMin_; }
  uid_t uidMax() const { return uidMax_; }

 private:
  uid_t uidMin_ = 1000;
  uid_t uidMax_ = 60000;
  std::optional<std::vector<std::string>> shells_;
};

}  // namespace platform
