/*
 * Checks the process identity functions against real kernel objects: hand-built ELF images in
 * memory files, a forked child, and the test process itself. Elf64 builds an image, Cut may
 * shorten it, and MayLoad hands it to the library through a descriptor. The signal test depends on
 * its order, since the child has to be reaped before the handle is expected to report the end.
 */
#include "platform/ProcessIdentity.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A 64-bit little-endian ELF header of type type with the given program
// header types (56-byte entries right after the header).
std::vector<uint8_t> Elf64(uint16_t type, const std::vector<uint32_t>& segments) {
  std::vector<uint8_t> f(64 + 56 * segments.size());
  // The literal is split because a hex escape would take the following E as another digit.
  memcpy(f.data(),
         "\x7f"
         "ELF\x02\x01\x01",
         7);
  f[16] = static_cast<uint8_t>(type);
  f[32] = 64;  // e_phoff
  f[54] = 56;  // e_phentsize
  f[56] = static_cast<uint8_t>(segments.size());
  for (size_t i = 0; i < segments.size(); ++i) memcpy(&f[64 + 56 * i], &segments[i], 4);
  return f;
}

// Keeping 40 bytes loses the entry size and count at 54 and 56; keeping 100 ends inside the first
// program header, which spans 64 to 119.
std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t size) {
  bytes.resize(size);
  return bytes;
}

bool MayLoad(const std::vector<uint8_t>& bytes) {
  int fd = memfd_create("elf", MFD_CLOEXEC);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(static_cast<ssize_t>(bytes.size()), write(fd, bytes.data(), bytes.size()));
  // The write left the offset at the end of the file, so a true answer also shows that reading
  // does not start from the current offset.
  bool answer = platform::ExecutableMayLoadAProgram(fd);
  close(fd);
  return answer;
}

constexpr uint32_t kLoad = 1, kDynamic = 2, kInterp = 3;

TEST(ProcessIdentityTest, OnlyPositionIndependentFilesWithoutALoaderMayLoadAProgram) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool mayLoad;
  } cases[] = {
      {"loader or static-pie", Elf64(3, {kLoad, kDynamic}), true},
      {"dynamically linked program", Elf64(3, {kLoad, kInterp, kDynamic}), false},
      {"fixed-address program", Elf64(2, {kLoad}), false},
      {"no ELF", std::vector<uint8_t>(128, 'x'), false},
      {"header cut short", Cut(Elf64(3, {kLoad}), 40), false},
      {"program headers cut short", Cut(Elf64(3, {kLoad, kDynamic}), 100), false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.mayLoad, MayLoad(c.bytes)) << c.what;

  // Program headers that point past the end, or claim absurd sizes.
  std::vector<uint8_t> past = Elf64(3, {kLoad});
  // Moves the table from 64 to 240, in a file of 120 bytes.
  past[32] = 0xf0;
  EXPECT_FALSE(MayLoad(past));
  std::vector<uint8_t> huge = Elf64(3, {kLoad});
  // Entry size and count both become 65535, a table of almost 4 GiB.
  huge[54] = 0xff;
  huge[55] = 0xff;
  huge[56] = 0xff;
  huge[57] = 0xff;
  EXPECT_FALSE(MayLoad(huge));
}

TEST(ProcessIdentityTest, HandleSignalsItsProcessAndNothingOnceItHasEnded) {
  pid_t pid = fork();
  if (pid == 0) {
    pause();
    _exit(0);
  }
  platform::ProcessHandle handle = platform::ProcessHandle::Open(pid);
  ASSERT_TRUE(handle.IsOpen());
  EXPECT_FALSE(handle.HasEnded());
  platform::ProcessHandle copy = platform::ProcessHandle::Duplicate(-1);
  EXPECT_FALSE(copy.Signal(SIGTERM)) << "a closed handle reaches nobody";
  EXPECT_TRUE(handle.Signal(SIGTERM));
  int status = 0;
  // Waits for the end and reaps the child, so the checks below cannot race with the signal.
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_TRUE(handle.HasEnded());
  EXPECT_FALSE(handle.Signal(SIGTERM));
}

TEST(ProcessIdentityTest, ExecutableIdIsTheFileTheProcessRuns) {
  auto id = platform::ExecutableFileId(getpid());
  ASSERT_TRUE(id.has_value());
  struct stat st;
  ASSERT_EQ(0, stat("/proc/self/exe", &st));
  EXPECT_EQ(st.st_ino, id->inode);
  EXPECT_EQ(st.st_dev, id->device);
}

}  // namespace
