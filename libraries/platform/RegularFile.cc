#include "platform/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

ReadFileStatus ReadRegularFile(const std::string& path, uint64_t maxSize, std::string* out) {
  out->clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return ReadFileStatus::kCannotOpen;
  struct stat st;
  ReadFileStatus status = ReadFileStatus::kOK;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    status = ReadFileStatus::kNotRegular;
  } else if (static_cast<uint64_t>(st.st_size) > maxSize) {
    status = ReadFileStatus::kTooLarge;
  } else {
    out->resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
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
