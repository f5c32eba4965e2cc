/*
 * Tests the file and memory helpers on real files in scratch folders and on small buffers. The
 * cases sit mostly at the edges: the 1024-byte path limit, repeated and trailing slashes, empty
 * ranges, and a source or target that does not exist.
 */
#include "jni/bv_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "CXXRuntime/CXXBase"
#include "bvl/TestLists.h"

namespace {

using bvl::testing::ReadBytes;
using bvl::testing::ScratchDir;
using bvl::testing::WriteBytes;

TEST(BvFileTest, Mkstemp) {
  ScratchDir dir;
  char* path = nullptr;
  int fd = bv_mkstemp(dir.path().c_str(), &path);
  ASSERT_GT(fd, 0);
  ASSERT_NE(nullptr, path);
  std::string name = path;
  EXPECT_EQ(dir.path() + "/bv", name.substr(0, dir.path().size() + 3));
  // The added part "/bvXXXXXXXX" has 11 characters: the slash, "bv" and eight that are filled in.
  EXPECT_EQ(dir.path().size() + 11, name.size());
  struct stat st;
  ASSERT_EQ(0, fstat(fd, &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  EXPECT_EQ(0, st.st_size);
  EXPECT_EQ(3, write(fd, "abc", 3));
  close(fd);
  // The path is a malloc'ed copy that belongs to the caller, so it is released with free.
  free(path);

  EXPECT_EQ(0, bv_mkstemp(nullptr, nullptr));
  EXPECT_EQ(0, bv_mkstemp((dir.path() + "/missing").c_str(), nullptr));
}

TEST(BvFileTest, MkstempPathLimit) {
  // 1012 bytes of folder + "/bvXXXXXXXX" + terminator fill 1024 exactly.
  ScratchDir dir;
  std::string folder = dir.path();
  while (folder.size() < 1012) {
    // Each level has at most 200 characters, because file systems commonly limit one name to 255
    // bytes. The last level is cut to fit: from 900 bytes, a slash and 111 characters reach 1012.
    std::string next = folder + "/" + std::string(std::min<size_t>(200, 1012 - folder.size() - 1), 'd');
    if (next.size() > 1012) break;
    ASSERT_EQ(0, mkdir(next.c_str(), 0755)) << next;
    folder = next;
  }
  ASSERT_EQ(1012u, folder.size());
  int fd = bv_mkstemp(folder.c_str(), nullptr);
  EXPECT_GT(fd, 0);
  if (fd > 0) close(fd);
  EXPECT_EQ(0, bv_mkstemp((folder + "x").c_str(), nullptr));  // 1013 bytes
}

TEST(BvFileTest, Dirname) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {{"a/b", "a"},       {"/a", "/"},     {"//a", "/"},       {"a/", "."},  {"/usr/lib/", "/usr"},
               {"/", "/"},         {"a", "."},      {"a//b//", "a"},    {"///", "/"}, {"/a/b//c", "/a/b"}};
  for (auto c : cases) {
    // bv_dirname writes into its argument, so each case works on a copy and not on the literal.
    // For "a//b//" it drops the trailing slashes, then b, then both slashes before it, which
    // leaves "a".
    std::string buffer = c.in;
    EXPECT_STREQ(c.out, bv_dirname(buffer.data())) << c.in;
  }
  EXPECT_STREQ(".", bv_dirname(nullptr));
  char empty[1] = "";
  EXPECT_STREQ(".", bv_dirname(empty));
  // The folder part here is 1024 bytes, which leaves no room for a terminator within the limit, so
  // it is refused. The 1023 bytes below just fit.
  std::string longPath = std::string(1024, 'x') + "/y";
  errno = 0;
  EXPECT_EQ(nullptr, bv_dirname(longPath.data()));
  EXPECT_EQ(ENAMETOOLONG, errno);
  std::string justFits = std::string(1023, 'x') + "/y";
  EXPECT_EQ(1023u, strlen(bv_dirname(justFits.data())));
}

TEST(BvFileTest, Memrchr) {
  const char text[] = "a/b/c";
  EXPECT_EQ(text + 3, bv_memrchr(text, '/', 5));
  // Three bytes cover only "a/b", so the slash at index 3 is out of range and the one at index 1
  // is found.
  EXPECT_EQ(text + 1, bv_memrchr(text, '/', 3));
  EXPECT_EQ(nullptr, bv_memrchr(text, '/', 1));
  EXPECT_EQ(nullptr, bv_memrchr(text, 'a', 0));
  EXPECT_EQ(text, bv_memrchr(text, 'a', 5));
  const unsigned char high[] = {0x10, 0xFF, 0x20};
  // Bytes are compared as unsigned values, so 0xFF is found even where plain char is signed.
  EXPECT_EQ(high + 1, bv_memrchr(high, 0xFF, 3));
}

TEST(BvFileTest, ReplaceFile) {
  ScratchDir dir;
  WriteBytes(dir.File("new"), "new");
  WriteBytes(dir.File("old"), "old");
  bv_replace_file(dir.File("new").c_str(), dir.File("old").c_str());
  EXPECT_EQ("new", ReadBytes(dir.File("old")));
  // The source name must be gone whether the files were exchanged and the old content deleted, or
  // the source was renamed.
  EXPECT_NE(0, access(dir.File("new").c_str(), F_OK));

  // Onto a missing target: a rename.
  WriteBytes(dir.File("src"), "src");
  bv_replace_file(dir.File("src").c_str(), dir.File("target").c_str());
  EXPECT_EQ("src", ReadBytes(dir.File("target")));
  EXPECT_NE(0, access(dir.File("src").c_str(), F_OK));

  // A missing source cannot be put anywhere.
  try {
    // With no source, the exchange fails and the rename tried after it fails too. The error
    // carries the system's text, and the target keeps its content.
    bv_replace_file(dir.File("nothing").c_str(), dir.File("target").c_str());
    ADD_FAILURE();
  } catch (const CXX::SystemError& e) {
    EXPECT_STREQ("replace_file: No such file or directory", e.what());
  }
  EXPECT_EQ("src", ReadBytes(dir.File("target")));
}

}  // namespace
