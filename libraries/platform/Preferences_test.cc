/*
 * Runs Preferences against real files in /Library/Preferences and checks both what callers see in
 * process and what ends up on disk. The tests follow one path: SetValue queues a change, CopyValue
 * looks at queued changes before the file, and Synchronize merges them into the current file and
 * writes it. To play another process, they replace, damage or link the file directly, and they
 * read it back with ReadPlistFile, past the cached copy. The cache lasts for the whole process, so
 * each test uses a domain name of its own.
 */
#include "platform/Preferences.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace platform {
namespace {

// These tests write the real machine-wide preferences folder, which only
// the throw-away sandbox makes safe.
class PreferencesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so nothing is written outside the
    // sandbox.
    if (!getenv("BV_SANDBOX")) GTEST_SKIP() << "needs the sandbox (scripts/sandbox): writes /Library/Preferences";
    ASSERT_EQ(system("mkdir -p /Library/Preferences"), 0);
  }

  // Writes a sibling file and renames it over the target, as an atomic writer does. The target
  // gets a new inode, so the cached stamp differs even if size and time happen to match.
  static void WriteFile(const std::string& path, const std::string& text) {
    std::string temp = path + ".new";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes it
    // before the rename.
    std::ofstream(temp) << text;
    ASSERT_EQ(rename(temp.c_str(), path.c_str()), 0);
  }
  // A missing file gives an empty string, the same as an empty one.
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static std::optional<std::string> StringAt(const char* key, const std::string& domain) {
    Plist value = Preferences::CopyValue(key, domain);
    return StringValue(value.get());
  }
  // Uses lstat, so a symbolic link counts as existing even when its target does not.
  static bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
  }
  static std::string OneKeyPlist(const char* key, const char* value) {
    Plist dict = NewDict();
    DictSet(dict.get(), key, NewString(value));
    return PlistToXml(dict.get());
  }
};

TEST_F(PreferencesTest, WritesOnlyOnSynchronizeAndReadsBack) {
  const std::string domain = "com.example.write";
  const std::string path = Preferences::PathForDomain(domain);
  EXPECT_EQ(path, "/Library/Preferences/com.example.write.plist");

  Preferences::SetValue("security", NewString("2"), domain);
  EXPECT_EQ(StringAt("security", domain), "2");  // seen in process at once
  EXPECT_FALSE(Exists(path));

  ASSERT_TRUE(Preferences::Synchronize(domain));
  // Reads the file itself; CopyValue could answer from memory and prove nothing about the disk.
  Plist onDisk = ReadPlistFile(path);
  ASSERT_TRUE(onDisk);
  EXPECT_EQ(DictString(onDisk.get(), "security"), "2");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  Preferences::SetValue("security", nullptr, domain);
  // The queued removal hides the value, which is still in the file until the next Synchronize.
  EXPECT_EQ(Preferences::CopyValue("security", domain), nullptr);
  ASSERT_TRUE(Preferences::Synchronize(domain));
  onDisk = ReadPlistFile(path);
  // Removing the last key leaves a file with an empty dictionary; only RemoveDomain deletes the
  // file.
  ASSERT_TRUE(onDisk);
  EXPECT_EQ(DictItem(onDisk.get(), "security"), nullptr);
}

// The removal finds no such key in the empty dictionary that stands for a missing file, so nothing
// counts as changed and Synchronize succeeds before it reaches the write.
TEST_F(PreferencesTest, RemovingFromAMissingDomainCreatesNoFile) {
  const std::string domain = "com.example.absent";
  Preferences::SetValue("AdminPassword", nullptr, domain);
  EXPECT_TRUE(Preferences::Synchronize(domain));
  EXPECT_FALSE(Exists(Preferences::PathForDomain(domain)));
}

TEST_F(PreferencesTest, SynchronizeMergesWithWhatOthersWroteAndKeepsTheMode) {
  const std::string domain = "com.example.merge";
  const std::string path = Preferences::PathForDomain(domain);
  Preferences::SetValue("mine", NewString("a"), domain);
  ASSERT_TRUE(Preferences::Synchronize(domain));

  // Another process replaces the file with a key of its own, and tightens it.
  Plist other = NewDict();
  DictSet(other.get(), "mine", NewString("a"));
  DictSet(other.get(), "theirs", NewString("b"));
  WriteFile(path, PlistToXml(other.get()));
  // Must come before the next read. The stamp records the mode but does not compare it, so a chmod
  // after that read would go unnoticed and Synchronize would write the older mode back.
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  EXPECT_EQ(StringAt("theirs", domain), "b");  // the cached copy follows the file

  Preferences::SetValue("mine", NewString("c"), domain);
  ASSERT_TRUE(Preferences::Synchronize(domain));
  Plist onDisk = ReadPlistFile(path);
  EXPECT_EQ(DictString(onDisk.get(), "mine"), "c");
  EXPECT_EQ(DictString(onDisk.get(), "theirs"), "b");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// The text breaks off inside an unclosed key, so it cannot be parsed. Refresh then puts an empty
// dictionary in its place, and Synchronize writes a file holding only the new key.
TEST_F(PreferencesTest, DamagedFileReadsAsEmptyAndIsReplaced) {
  const std::string domain = "com.example.damaged";
  const std::string path = Preferences::PathForDomain(domain);
  WriteFile(path, std::string("<?xml version=\"1.0\"?><plist><dict><key>x\0\xff", 40));
  EXPECT_EQ(Preferences::CopyValue("x", domain), nullptr);
  Preferences::SetValue("x", NewString("fresh"), domain);
  ASSERT_TRUE(Preferences::Synchronize(domain));
  // The temporary plist lives until the end of the full expression, so the pointer from get()
  // stays valid during the lookup.
  EXPECT_EQ(DictString(ReadPlistFile(path).get(), "x"), "fresh");
}

TEST_F(PreferencesTest, APlantedLinkIsReplacedNotFollowed) {
  const std::string domain = "com.example.link";
  const std::string path = Preferences::PathForDomain(domain);
  const std::string victim = "/Library/victim";
  // The target is a valid property list, so the null result below can only mean that the link was
  // not followed, not that its contents were unreadable.
  WriteFile(victim, OneKeyPlist("keep", "me"));
  // symlink does not overwrite: it fails if the domain's file already exists.
  ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);

  EXPECT_EQ(Preferences::CopyValue("keep", domain), nullptr);  // not read through the link
  Preferences::SetValue("k", NewString("v"), domain);
  ASSERT_TRUE(Preferences::Synchronize(domain));
  struct stat st;
  // lstat looks at the path itself; stat would follow a surviving link and report the target as a
  // regular file.
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadFile(victim), OneKeyPlist("keep", "me"));
}

TEST_F(PreferencesTest, RemoveDomainDeletesFileAndPendingChanges) {
  const std::string domain = "com.example.remove";
  const std::string path = Preferences::PathForDomain(domain);
  Preferences::SetValue("browsers", NewString("x"), domain);
  ASSERT_TRUE(Preferences::Synchronize(domain));
  // Left unsynchronized on purpose: it exists only in memory, so its absence later shows that
  // RemoveDomain drops queued changes along with the file.
  Preferences::SetValue("later", NewString("y"), domain);
  EXPECT_TRUE(Preferences::RemoveDomain(domain));
  EXPECT_FALSE(Exists(path));
  EXPECT_EQ(Preferences::CopyValue("later", domain), nullptr);
  EXPECT_TRUE(Preferences::RemoveDomain(domain));  // already gone is fine
}

// SetValue returns nothing and ignores a refused name silently, so the refusal shows in the other
// calls. The names cover the rules one by one: empty, a leading dot, and a slash anywhere.
TEST_F(PreferencesTest, DomainNamesThatLeaveTheFolderAreRefused) {
  for (const char* domain : {"", "../etc/passwd", "a/b", ".hidden"}) {
    Preferences::SetValue("k", NewString("v"), domain);
    EXPECT_FALSE(Preferences::Synchronize(domain)) << domain;
    EXPECT_EQ(Preferences::CopyValue("k", domain), nullptr) << domain;
    EXPECT_FALSE(Preferences::RemoveDomain(domain)) << domain;
  }
  EXPECT_FALSE(Exists("/etc/passwd.plist"));
}

}  // namespace
}  // namespace platform
