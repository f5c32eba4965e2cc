/*
 * Runs FileRemoval on real files in a fresh temporary folder for each test. SetUp plants an
 * "outside" tree beside the items to be removed, and the tests that remove or pass through links
 * point them at it. ExpectOutsideIntact then shows whether a link was followed, because its files
 * would be gone.
 */
#include "platform/FileRemoval.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace platform {
namespace {

namespace fs = std::filesystem;

class FileRemovalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X in place, so the template has to be a writable array.
    char dir[] = "/tmp/file_removal_testXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    root_ = dir;
    // A tree outside the one being removed, that links inside point to.
    Write("outside/keep.txt");
    Write("outside/sub/keep2.txt");
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string P(const std::string& rel) const { return root_ + "/" + rel; }
  void Write(const std::string& rel) {
    fs::create_directories(fs::path(P(rel)).parent_path());
    std::ofstream(P(rel)) << "x";
  }
  void ExpectOutsideIntact() {
    EXPECT_TRUE(fs::exists(P("outside/keep.txt")));
    EXPECT_TRUE(fs::exists(P("outside/sub/keep2.txt")));
  }

  std::string root_;
};

TEST_F(FileRemovalTest, RemovesTreeButNeverFollowsLinksInside) {
  Write("tree/a.txt");
  Write("tree/deep/er/b.txt");
  fs::create_directories(P("tree/empty"));
  fs::create_directory_symlink(P("outside"), P("tree/dirlink"));
  fs::create_directory_symlink(P("outside/sub"), P("tree/deep/sublink"));
  fs::create_symlink(P("outside/keep.txt"), P("tree/filelink"));
  fs::create_symlink(P("nowhere"), P("tree/dangling"));
  // Entries other than folders are unlinked without being opened, so a pipe with no writer cannot
  // block the removal.
  ASSERT_EQ(mkfifo(P("tree/fifo").c_str(), 0600), 0);
  std::string error;
  EXPECT_TRUE(FileRemoval::RemoveItem(P("tree"), &error)) << error;
  // symlink_status looks at the entry itself; exists on the plain path would follow a link and
  // report a dangling one as absent.
  EXPECT_FALSE(fs::exists(fs::symlink_status(P("tree"))));
  ExpectOutsideIntact();
}

TEST_F(FileRemovalTest, LinkAsTheItemIsRemovedItself) {
  fs::create_directory_symlink(P("outside"), P("link"));
  EXPECT_TRUE(FileRemoval::RemoveItem(P("link")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(P("link"))));
  ExpectOutsideIntact();
  // Trailing slash names the same item, still not followed.
  fs::create_directory_symlink(P("outside"), P("link2"));
  // Components drops the empty part after the slash, so RemoveAt still gets the bare name and sees
  // the link.
  EXPECT_TRUE(FileRemoval::RemoveItem(P("link2") + "/"));
  ExpectOutsideIntact();
}

TEST_F(FileRemovalTest, MissingItemFailsWithEnoent) {
  std::string error;
  int e = 0;
  EXPECT_FALSE(FileRemoval::RemoveItem(P("missing"), &error, &e));
  EXPECT_EQ(e, ENOENT);
  EXPECT_NE(error.find("missing"), std::string::npos);
  // Here a folder on the way is missing, so the error comes from the openat loop and not from
  // RemoveAt.
  EXPECT_FALSE(FileRemoval::RemoveItemWithoutLinks(P("missing/x"), nullptr, &e));
  EXPECT_EQ(e, ENOENT);
}

TEST_F(FileRemovalTest, WithoutLinksRefusesDotsRelativeAndLinksOnTheWay) {
  Write("browser/defaults/pref/custom.js");
  fs::create_directory_symlink(P("outside"), P("browser/defaults/pref/linked"));
  fs::create_directory_symlink(P("outside"), P("evil"));
  // The first five paths are refused by the checks before anything is opened. The others fail on
  // the walk down from "/": opening with O_DIRECTORY and O_NOFOLLOW gives ENOTDIR for a link, and
  // also for keep.txt, a regular file used as a folder.
  struct Case {
    std::string path;
    int error;
  } cases[] = {
      {P("browser/../outside/keep.txt"), EINVAL},
      {P("browser/./defaults/pref/custom.js"), EINVAL},
      {"relative/keep.txt", EINVAL},
      {"", EINVAL},
      {"/", EINVAL},
      {P("evil/keep.txt"), ENOTDIR},
      {P("evil/sub/keep2.txt"), ENOTDIR},
      {P("browser/defaults/pref/linked/keep.txt"), ENOTDIR},
      {P("outside/keep.txt/x"), ENOTDIR},
  };
  for (const Case& c : cases) {
    int e = 0;
    EXPECT_FALSE(FileRemoval::RemoveItemWithoutLinks(c.path, nullptr, &e)) << c.path;
    EXPECT_EQ(e, c.error) << c.path;
  }
  ExpectOutsideIntact();
  EXPECT_TRUE(fs::exists(P("browser/defaults/pref/custom.js")));
  // The plain form with double slashes is fine; a link as the last part is
  // removed as a link.
  EXPECT_TRUE(FileRemoval::RemoveItemWithoutLinks(root_ + "//browser/defaults//pref/custom.js"));
  EXPECT_FALSE(fs::exists(P("browser/defaults/pref/custom.js")));
  EXPECT_TRUE(FileRemoval::RemoveItemWithoutLinks(P("browser/defaults/pref/linked")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(P("browser/defaults/pref/linked"))));
  ExpectOutsideIntact();
}

TEST_F(FileRemovalTest, ItemExistsSeesLinksToo) {
  // The target does not exist, so only a lookup that does not follow the link finds this entry.
  fs::create_symlink(P("nowhere"), P("dangling"));
  EXPECT_TRUE(FileRemoval::ItemExists(P("dangling")));
  EXPECT_TRUE(FileRemoval::ItemExists(P("outside/keep.txt")));
  EXPECT_FALSE(FileRemoval::ItemExists(P("missing")));
}

}  // namespace
}  // namespace platform
