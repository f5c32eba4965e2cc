#include "platform/FileExchange.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

namespace platform {

int ExchangeFiles(const char* a, const char* b) {
  if (renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE) == 0) return 0;
  // Older kernels and some file systems refuse the flag itself.
  if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) errno = ENOTSUP;
  return -1;
}

}  // namespace platform
