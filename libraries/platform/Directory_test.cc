#include "platform/Directory.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(DirectoryTest, ParsesPasswdWithShadowPasswordsAndFullNames) {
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
  const std::string shadow =
      "root:$6$salt$hash:19000:0:99999:7:::\n"
      "daemon:*:19000:0:99999:7:::\n"
      "alice:!:19000::::::\n";
  std::vector<UserRecord> users = Directory::ParseAccounts(passwd, shadow);
  ASSERT_EQ(users.size(), 5u);
  struct Expected {
    const char* name;
    uid_t uid;
    std::optional<std::string> fullName, shell, password;
  } expected[] = {
      {"root", 0, "root", "/bin/bash", "********"},
      {"daemon", 1, "daemon", "/usr/sbin/nologin", "*"},
      {"alice", 1000, "Alice Liddell", "/bin/bash", "*"},  // locked ("!")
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
  EXPECT_TRUE(Directory::ParseAccounts(std::string("\0:\n::::::\n:::", 14), "").empty());
}

// A line longer than any account line is skipped whole, in either file; the
// lines around it still count.
TEST(DirectoryTest, SkipsOverlongLines) {
  const std::string longName(5000, 'n');
  const std::string longShell = "/bin/" + std::string(5000, 's');
  const std::string passwd = "alice:x:1000:1000:Alice:/home/alice:/bin/bash\n" + longName +
                             ":x:1001:1001::/home/n:/bin/sh\n" + "bob:x:1002:1002::/home/bob:" +
                             longShell + "\n" + "carol:x:1003:1003::/home/carol:/bin/sh\n";
  const std::string shadow = "alice:*:19000:" + std::string(5000, '0') + "::::\ncarol:!:19000::::::\n";
  std::vector<UserRecord> users = Directory::ParseAccounts(passwd, shadow);
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0].name, "alice");
  EXPECT_EQ(users[0].password, "********");  // the overlong shadow line is not read
  EXPECT_EQ(users[1].name, "carol");
  EXPECT_EQ(users[1].password, "*");  // locked ("!"), read from its shadow line
}
