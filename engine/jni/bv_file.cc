#include "jni/bv_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>

#include "CXXRuntime/CXXBase"
#include "platform/FileExchange.h"

namespace {
constexpr size_t kPathMax = 1024;
constexpr char kTemplate[] = "/bvXXXXXXXX";
}  // namespace

extern "C" int bv_mkstemp(const char* folder, char** path) {
  if (!folder) return 0;
  char buffer[kPathMax];
  const size_t folderLength = strlen(folder);
  // The folder, the template and the terminator must fit the buffer.
  if (folderLength + sizeof kTemplate > kPathMax) return 0;
  memcpy(buffer, folder, folderLength);
  memcpy(buffer + folderLength, kTemplate, sizeof kTemplate);
  int fd = mkostemp(buffer, O_CLOEXEC);
  if (fd <= 0) {
    if (fd == 0) {
      close(fd);
      unlink(buffer);
    }
    return 0;
  }
  if (path) {
    *path = strdup(buffer);
    if (!*path) {
      close(fd);
      unlink(buffer);
      return 0;
    }
  }
  return fd;
}

extern "C" char* bv_dirname(char* path) {
  static char sDot[] = ".";
  if (!path || !*path) return sDot;
  size_t end = strlen(path);
  while (end > 1 && path[end - 1] == '/') --end;  // trailing slashes
  // The last '/' before the last component.
  size_t slash = end;
  while (slash > 0 && path[slash - 1] != '/') --slash;
  if (slash == 0) {
    // No folder part: "/" for an absolute path (also "/" or "///"), else ".".
    if (path[0] == '/') {
      path[0] = '/';
      path[1] = '\0';
    } else {
      path[0] = '.';
      path[1] = '\0';
    }
    return path;
  }
  size_t cut = slash - 1;  // index of that '/'
  while (cut > 0 && path[cut - 1] == '/') --cut;
  if (cut == 0) cut = 1;  // the folder is the root
  if (cut >= kPathMax) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  path[cut] = '\0';
  return path;
}

extern "C" void* bv_memrchr(const void* s, int c, size_t n) {
  if (n == 0 || !s) return nullptr;
  const unsigned char* p = static_cast<const unsigned char*>(s) + n;
  const unsigned char byte = static_cast<unsigned char>(c);
  while (p != s) {
    if (*--p == byte) return const_cast<unsigned char*>(p);
  }
  return nullptr;
}

void bv_replace_file(const char* source, const char* target) {
  if (platform::ExchangeFiles(source, target) == 0) {
    // source now names the old content.
    unlink(source);
    return;
  }
  if (errno == ENOENT || errno == ENOTSUP) {
    if (rename(source, target) == 0) return;
  }
  if (errno != 0) CXX::throw_errno("replace_file", errno);
}
