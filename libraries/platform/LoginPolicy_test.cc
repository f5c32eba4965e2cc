/*
 * Checks which accounts count as people's, first with policies parsed from literal text and then
 * with one read from real paths. The parsed cases cover the id range, the shell list and the
 * password; the last test covers files that cannot be read as text.
 */
#include "platform/LoginPolicy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

using namespace platform;

namespace {

// The default password stands for a usable one: the policy refuses only "*" and a missing field. A
// shell of nullopt is judged as /bin/sh.
UserRecord Account(uid_t uid, std::optional<std::string> shell, std::string password = "********") {
  UserRecord user;
  user.name = "someone";
  user.uid = uid;
  user.shell = std::move(shell);
  user.password = std::move(password);
  return user;
}

// The first line has a '#' before its first '/', so it gives no entry. The blanks around /bin/zsh
// are not part of its entry.
const char* kShells = "# /etc/shells: valid login shells\n/bin/sh\n/bin/bash\n/usr/bin/bash\n  /bin/zsh \n";

}  // namespace

TEST(LoginPolicyTest, PeopleHaveAnIdInTheLoginRangeALoginShellAndAUsablePassword) {
  LoginPolicy policy = LoginPolicy::Parse("UID_MIN 1000\nUID_MAX 60000\n", std::string(kShells));
  struct Case {
    const char* what;
    UserRecord user;
    bool listed;
  } cases[] = {
      {"a person with bash", Account(1000, "/bin/bash"), true},
      {"the last id of the range", Account(60000, "/bin/zsh"), true},
      {"an empty shell field is /bin/sh", Account(1001, std::nullopt), true},
      {"an empty password field", Account(1002, "/bin/bash", ""), true},
      {"root", Account(0, "/bin/bash"), false},
      {"a service account below the range", Account(999, "/bin/bash"), false},
      {"nobody, above the range", Account(65534, "/bin/sh"), false},
      {"nologin", Account(1003, "/usr/sbin/nologin"), false},
      {"false", Account(1004, "/bin/false"), false},
      {"false elsewhere", Account(1005, "/usr/bin/false"), false},
      {"a shell not in /etc/shells", Account(1006, "/usr/local/bin/game"), false},
      {"a locked or never-set password", Account(1007, "/bin/bash", "*"), false},
      {"no password field at all", [] { auto u = Account(1008, "/bin/bash"); u.password.reset(); return u; }(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.listed, policy.IsPersonAccount(c.user)) << c.what;
}

// A '#' after the value is allowed, while a second word such as 1600 drops the whole line. In
// octal, 0165140 is 32768 + 24576 + 2560 + 64 + 32 = 60000.
TEST(LoginPolicyTest, ReadsTheRangeAsUseraddDoesAndFallsBackToTheDefaults) {
  struct Case {
    const char* defs;
    uid_t min, max;
  } cases[] = {
      {"", 1000, 60000},
      {"# UID_MIN 5\nUID_MIN\t\t 2000\nUID_MAX 3000 # people\n", 2000, 3000},
      {"UID_MIN 0x3e8\nUID_MAX 0165140\n", 1000, 60000},  // hex and octal
      {"UID_MIN 5000\nUID_MAX 4000\n", 1000, 60000},       // reversed: the defaults
      {"UID_MIN -1\nUID_MAX lots\n", 1000, 60000},         // not numbers: the defaults
      {"UID_MIN 1500 1600\n", 1000, 60000},                // not a KEY VALUE line
  };
  for (const Case& c : cases) {
    LoginPolicy policy = LoginPolicy::Parse(c.defs, std::nullopt);
    EXPECT_EQ(c.min, policy.uidMin()) << c.defs;
    EXPECT_EQ(c.max, policy.uidMax()) << c.defs;
  }
  // UID_MIN 0 puts root inside the range 0 to 60000, so only the separate check for id 0 refuses
  // it.
  EXPECT_FALSE(LoginPolicy::Parse("UID_MIN 0\n", std::nullopt).IsPersonAccount(Account(0, "/bin/bash")))
      << "root, even inside the range";
  // A shell's entry ends at a blank or '#', as the C library reads the file.
  LoginPolicy commented = LoginPolicy::Parse("", std::string("/bin/bash\t# the default\r\n/bin/zsh#\n"));
  EXPECT_TRUE(commented.IsPersonAccount(Account(1000, "/bin/bash")));
  EXPECT_TRUE(commented.IsPersonAccount(Account(1000, "/bin/zsh")));
  // Without a readable /etc/shells any shell but nologin and false will do.
  EXPECT_TRUE(LoginPolicy::Parse("", std::nullopt).IsPersonAccount(Account(1000, "/usr/local/bin/fish")));
}

TEST(LoginPolicyTest, FilesThatAreNoRegularFilesAreUnreadable) {
  // A pipe in place of login.defs would block the reader for ever.
  std::string tmpl = (std::filesystem::temp_directory_path() / "bvlogin-XXXXXX").string();
  // mkdtemp replaces the X's in tmpl itself, so the paths below can be built only after this call.
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const std::string defs = tmpl + "/login.defs", shells = tmpl + "/shells";
  ASSERT_EQ(0, mkfifo(defs.c_str(), 0644));
  // The temporary stream closes at the end of this statement, so the text is on disk before Read.
  std::ofstream(shells) << "/bin/bash\n";
  LoginPolicy policy = LoginPolicy::Read(defs.c_str(), shells.c_str());
  // A folder gives no shell list at all, which lifts the shell restriction; an empty list would
  // refuse every shell.
  LoginPolicy folderAsShells = LoginPolicy::Read(defs.c_str(), tmpl.c_str());
  // Both policies already hold their parsed values, so the folder can go before the checks.
  std::filesystem::remove_all(tmpl);
  EXPECT_EQ(1000u, policy.uidMin());
  EXPECT_FALSE(policy.IsPersonAccount(Account(1000, "/usr/local/bin/fish"))) << "the shells file was read";
  EXPECT_TRUE(folderAsShells.IsPersonAccount(Account(1000, "/usr/local/bin/fish"))) << "a folder is no list";
}
