/*
 * Reads a process's session id from its text file under /proc.
 */
#include "platform/LoginSession.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace platform {

std::optional<uint32_t> LoginSessionOf(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/sessionid", static_cast<int>(pid));
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char text[24];
  // One byte is kept for the terminator that strtoull needs.
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return std::nullopt;
  text[n] = '\0';
  char* end = nullptr;
  unsigned long long value = strtoull(text, &end, 10);
  // Text without leading digits is refused; 4294967295 still passes as a value.
  if (end == text || value > 0xffffffffull) return std::nullopt;
  return static_cast<uint32_t>(value);
}

}  // namespace platform
