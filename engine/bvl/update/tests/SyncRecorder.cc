// Loaded with LD_PRELOAD into a process under test: records every fsync,
// fdatasync and rename of the process, in order, as lines appended to the
// file that BV_SYNC_LOG names ("fsync<TAB><path>", "rename<TAB><from><TAB><to>":
// tabs, since paths may hold blanks).
// Descriptors are named by the path they have when synced.

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

void Record(const char* what, const char* a, const char* b) {
  const char* log = getenv("BV_SYNC_LOG");
  if (!log) return;
  char line[3 * PATH_MAX];
  int n = snprintf(line, sizeof line, b ? "%s\t%s\t%s\n" : "%s\t%s\n", what, a, b);
  if (n <= 0) return;
  int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)!write(fd, line, size_t(n) < sizeof line ? size_t(n) : sizeof line - 1);
  close(fd);
}

void RecordDescriptor(const char* what, int fd) {
  char link[64], path[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  path[n > 0 ? n : 0] = '\0';
  Record(what, path, nullptr);
}

template <class F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// The build hides symbols by default; these must replace the C library's.
#define RECORDED extern "C" __attribute__((visibility("default")))

RECORDED int fsync(int fd) {
  RecordDescriptor("fsync", fd);
  return Next<int (*)(int)>("fsync")(fd);
}

RECORDED int fdatasync(int fd) {
  RecordDescriptor("fdatasync", fd);
  return Next<int (*)(int)>("fdatasync")(fd);
}

RECORDED int rename(const char* from, const char* to) {
  Record("rename", from, to);
  return Next<int (*)(const char*, const char*)>("rename")(from, to);
}

RECORDED int renameat(int fromDir, const char* from, int toDir, const char* to) {
  Record("rename", from, to);
  return Next<int (*)(int, const char*, int, const char*)>("renameat")(fromDir, from, toDir, to);
}

RECORDED int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
  Record("rename", from, to);
  return Next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2")(fromDir, from, toDir, to, flags);
}
