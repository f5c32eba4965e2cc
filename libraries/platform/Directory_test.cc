/*
 * Checks the account parsers and the login rules on texts held in memory, so the machine's own
 * account files play no part. ParseAccounts gets a passwd and a shadow text and its records are
 * compared in file order. LoginRules::Parse gets login.defs and shells texts, and the rules it
 * returns are then asked about hand-made UserRecords. The tests share no state and can run in any
 * order.
 */
#include "platform/Directory.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(DirectoryTest, ParsesPasswdWithShadowPasswordsAndFullNames) {
  // Five of the nine lines are accounts. The comment, the uid that is no number, the line with
  // three fields and the "+" entry have to vanish without disturbing their neighbours. Alice's
  // line ends in CR LF, yet her shell must compare equal to "/bin/bash"; carol's line has no
  // newline at all.
  const std::string passwd =
      "root:x:0:0:root:/root:/bin/bash\n"
      "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"
      "alice:x:1000:1000:Alice Liddell,,,:/home/alice:/bin/bash\r\n"
      "bob:*:1001:1001::/home/bob:\n"
      "# a comment line\n"
      "broken:x:notanumber:1::/:/bin/sh\n"
      "short:x:5\n"
      "+nisuser::0:0:::\n"
      "carol:x:1002:1002:Carol:/home/carol:/usr/bin/false";
  // Bob and carol have no line here, so their passwd fields decide: "*" stays "*", while "x"
  // becomes "********". Alice's "!" is masked as well, since only "*" and the empty field are kept
  // apart.
  const std::string shadow =
      "root:$6$salt$hash:19000:0:99999:7:::\n"
      "daemon:*:19000:0:99999:7:::\n"
      "alice:!:19000::::::\n";
  std::vector<UserRecord> users = Directory::ParseAccounts(passwd, shadow);
  // Stops the test on a wrong count, because the loop below indexes expected by the position in
  // users.
  ASSERT_EQ(users.size(), 5u);
  struct Expected {
    const char* name;
    uid_t uid;
    std::optional<std::string> fullName, shell, password;
  } expected[] = {
      {"root", 0, "root", "/bin/bash", "********"},
      {"daemon", 1, "daemon", "/usr/sbin/nologin", "*"},
      {"alice", 1000, "Alice Liddell", "/bin/bash", "********"},
      {"bob", 1001, std::nullopt, std::nullopt, "*"},
      {"carol", 1002, "Carol", "/usr/bin/false", "********"},  // no shadow line: the field itself
  };
  for (size_t i = 0; i < users.size(); i++) {
    EXPECT_EQ(users[i].name, expected[i].name);
    EXPECT_EQ(users[i].uid, expected[i].uid) << users[i].name;
    EXPECT_EQ(users[i].fullName, expected[i].fullName) << users[i].name;
    EXPECT_EQ(users[i].shell, expected[i].shell) << users[i].name;
    EXPECT_EQ(users[i].password, expected[i].password) << users[i].name;
  }
  // The length 14 is 13 written characters plus the literal's closing NUL; it is given explicitly
  // because the text starts with a NUL, where a plain conversion would stop.
  EXPECT_TRUE(Directory::ParseAccounts(std::string("\0:\n::::::\n:::", 14), "").empty());
}

TEST(DirectoryTest, LockedPasswordsBeginWithBangOrStar) {
  const std::string passwd =
      "a:x:1000:1000::/:/bin/sh\nb:x:1001:1001::/:/bin/sh\nc:x:1002:1002::/:/bin/sh\n"
      "d:*:1003:1003::/:/bin/sh\ne:x:1004:1004::/:/bin/sh\n";
  // Account d has no line here, so its lock comes from the "*" in passwd. In b a hash follows the
  // "!", and the first character alone locks it; e has a bare hash and stays open.
  const std::string shadow = "a:!:1::::::\nb:!$6$s$h:1::::::\nc:*:1::::::\ne:$6$s$h:1::::::\n";
  std::vector<UserRecord> users = Directory::ParseAccounts(passwd, shadow);
  ASSERT_EQ(users.size(), 5u);
  const bool locked[] = {true, true, true, true, false};
  for (size_t i = 0; i < users.size(); i++) EXPECT_EQ(users[i].locked, locked[i]) << users[i].name;
}

TEST(DirectoryTest, LoginDefsGiveTheRangeOfPersonalUserIds) {
  struct Case {
    std::string loginDefs;
    uid_t minUid, maxUid;
  } cases[] = {
      {"", 1000, 60000},
      {"UID_MIN 500\nUID_MAX 29999\n", 500, 29999},
      {"  UID_MIN\t\t0x3E8   # hex\nUID_MAX 0165140\n", 1000, 60000},  // octal 0165140 = 60000
      {"#UID_MIN 10\nUID_MINIMUM 10\nGID_MIN 10\n", 1000, 60000},
      {"UID_MIN ten\nUID_MAX -5\nUID_MIN 99999999999999999999\nUID_MAX 08\n", 1000, 60000},
      {"UID_MIN 2000\r\nUID_MIN 3000\n", 3000, 60000},  // the last one counts
      {std::string(100000, 'U'), 1000, 60000},
  };
  // Unreadable values leave the defaults 1000 and 60000 in place: a word, a negative number, one
  // too large for a uid, and 08, where 8 is no octal digit.
  for (const Case& c : cases) {
    LoginRules rules = LoginRules::Parse(c.loginDefs, std::nullopt);
    EXPECT_EQ(rules.minUid, c.minUid) << c.loginDefs;
    EXPECT_EQ(rules.maxUid, c.maxUid) << c.loginDefs;
    EXPECT_FALSE(rules.shells);
  }
  // Blanks around a path are trimmed; the comment, the empty line and "zsh", which has no leading
  // slash, are dropped.
  LoginRules rules = LoginRules::Parse("", std::string("# shells\n/bin/sh\n  /bin/bash \n\nzsh\n"));
  ASSERT_TRUE(rules.shells);
  EXPECT_EQ(*rules.shells, (std::vector<std::string>{"/bin/sh", "/bin/bash"}));
}

TEST(DirectoryTest, PersonalAccountsAreThoseOfTheLoginScreen) {
  // Both rule sets have the range 1000 to 60000, so a differing answer can come only from the
  // shell list, as with "/opt/shell".
  const LoginRules listed = LoginRules::Parse("UID_MIN 1000\nUID_MAX 60000\n", std::string("/bin/sh\n/bin/bash\n"));
  const LoginRules unlisted = LoginRules::Parse("", std::nullopt);
  struct Case {
    const char* what;
    uid_t uid;
    std::optional<std::string> shell;
    bool locked;
    bool personal, personalWithoutShellList;
  } cases[] = {
      {"a person", 1000, "/bin/bash", false, true, true},
      {"the last id", 60000, "/bin/sh", false, true, true},
      {"root", 0, "/bin/bash", false, false, false},
      {"a service", 999, "/bin/sh", false, false, false},
      {"above the range", 60001, "/bin/sh", false, false, false},
      {"nologin", 1000, "/usr/sbin/nologin", false, false, false},
      {"false", 1000, "/usr/bin/false", false, false, false},
      {"no shell", 1000, std::nullopt, false, false, false},
      {"a shell not listed", 1000, "/opt/shell", false, false, true},
      {"locked", 1000, "/bin/bash", true, false, false},
  };
  for (const Case& c : cases) {
    UserRecord user;
    user.name = c.what;
    user.uid = c.uid;
    user.shell = c.shell;
    user.locked = c.locked;
    EXPECT_EQ(listed.IsPersonalAccount(user), c.personal) << c.what;
    EXPECT_EQ(unlisted.IsPersonalAccount(user), c.personalWithoutShellList) << c.what;
  }
}
