/*
 * Builds and throws the exception for a failed system call; the errno value alone decides its
 * type.
 */
#include "CXXRuntime/Error.h"

#include <cerrno>
#include <cstring>

namespace CXX {

void throw_errno(const char* what, int err) {
  // Tested before the message is built, because a cancelled operation has a fixed text without
  // `what`.
  if (err == ECANCELED) throw UserCancelError();
  std::string message = cxx_strfmt("%s: %s", what, std::strerror(err));
  if (err == EINVAL) throw RuntimeError(std::move(message));
  throw SystemError(std::move(message));
}

}  // namespace CXX
