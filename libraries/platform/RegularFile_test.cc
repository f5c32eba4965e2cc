#include "platform/RegularFile.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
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

// Opening a file that is not regular can act on its own: a device may arm
// a watchdog or raise a modem line, a FIFO's open wakes its writer. What
// is not a regular file, named directly or through a link, is never opened.
TEST(RegularFileTest, NeverOpensWhatIsNotARegularFile) {
  char name[] = "/tmp/regularfile.XXXXXX";
  ASSERT_TRUE(mkdtemp(name));
  const std::string folder = name;
  const std::string fifo = folder + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(symlink(fifo.c_str(), (folder + "/link").c_str()), 0);
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, fifo.c_str(), IN_OPEN), 0);
  for (const char* path : {"/fifo", "/link"}) {
    SCOPED_TRACE(path);
    std::string out;
    EXPECT_EQ(ReadRegularFile(folder + path, 100, &out), ReadFileStatus::kNotRegular);
    char events[4096];
    EXPECT_EQ(read(watch, events, sizeof events), -1) << "the FIFO was opened";
  }
  close(watch);
  unlink((folder + "/link").c_str());
  unlink(fifo.c_str());
  rmdir(folder.c_str());
}
