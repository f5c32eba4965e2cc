#include "platform/RegularFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

using platform::ReadFileStatus;
using platform::ReadRegularFile;

TEST(RegularFileTest, ReadsOnlyRegularFilesWithinTheLimit) {
  char name[] = "/tmp/regularfile.XXXXXX";
  ASSERT_TRUE(mkdtemp(name));
  const std::string folder = name;
  std::ofstream(folder + "/text") << std::string("a\0b", 3);
  std::ofstream(folder + "/empty");
  ASSERT_EQ(mkfifo((folder + "/fifo").c_str(), 0600), 0);

  struct Case {
    const char* name;
    uint64_t limit;
    ReadFileStatus status;
    std::string bytes;
  } cases[] = {
      {"/text", 3, ReadFileStatus::kOK, std::string("a\0b", 3)},
      {"/text", 2, ReadFileStatus::kTooLarge, ""},
      {"/empty", 0, ReadFileStatus::kOK, ""},
      // A FIFO without a writer would block a plain open.
      {"/fifo", 100, ReadFileStatus::kNotRegular, ""},
      {"", 100, ReadFileStatus::kNotRegular, ""},
      {"/missing", 100, ReadFileStatus::kCannotOpen, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = "left over";
    errno = 0;
    EXPECT_EQ(ReadRegularFile(folder + c.name, c.limit, &out), c.status);
    EXPECT_EQ(out, c.bytes);
    if (c.status == ReadFileStatus::kCannotOpen) {
      EXPECT_EQ(errno, ENOENT);
    }
  }
  for (const char* file : {"/text", "/empty", "/fifo"}) unlink((folder + file).c_str());
  rmdir(folder.c_str());
}
