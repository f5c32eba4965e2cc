/*
 * Opens a path in two steps, first as a bare reference to check its type and then for reading
 * through /proc/self/fd, and on top of that reads a whole file up to a size limit.
 */
#include "platform/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace platform {

int OpenRegularFile(const std::string& path, struct stat* st) {
  // A path descriptor opens nothing; the file is opened through it only
  // once it is known to be regular, so it is the same file.
  int pathFd = open(path.c_str(), O_PATH | O_CLOEXEC);
  if (pathFd < 0) return -1;
  if (fstat(pathFd, st) != 0 || !S_ISREG(st->st_mode)) {
    close(pathFd);
    errno = EINVAL;
    return -2;
  }
  char self[48];
  snprintf(self, sizeof self, "/proc/self/fd/%d", pathFd);
  int fd = open(self, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  // close may change errno, which must still describe the open above.
  int saved = errno;
  close(pathFd);
  errno = saved;
  return fd;
}

ReadFileStatus ReadRegularFile(const std::string& path, uint64_t maxSize, std::string* out) {
  out->clear();
  struct stat st;
  int fd = OpenRegularFile(path, &st);
  if (fd == -2) return ReadFileStatus::kNotRegular;
  if (fd < 0) return ReadFileStatus::kCannotOpen;
  ReadFileStatus status = ReadFileStatus::kOK;
  // A file of exactly maxSize bytes is accepted.
  if (static_cast<uint64_t>(st.st_size) > maxSize) {
    status = ReadFileStatus::kTooLarge;
  } else {
    out->resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    // The size from fstat caps the read, so bytes appended meanwhile are left out. If 100 were
    // expected and the file ends at 60, out is cut to 60.
    while (got < out->size()) {
      ssize_t n = read(fd, out->data() + got, out->size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    out->resize(got);
  }
  close(fd);
  return status;
}

}  // namespace platform
