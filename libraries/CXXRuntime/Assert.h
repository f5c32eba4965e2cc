#pragma once
// Assertions: programming errors that leave the process unusable. The failed
// assertion is printed on standard output as
//   CXXRuntime/CXXBase:<line>: failed assertion `<message>'
// and the process aborts.

namespace CXX {

// Prints the assertion line for `line` and `message`, then aborts.
[[noreturn]] void _AssertFailed(unsigned line, const char* message);

}  // namespace CXX

#define CXX_ASSERT(cond, msg)                   \
  do {                                          \
    if (!(cond)) {                              \
      ::CXX::_AssertFailed(__LINE__, (msg));    \
    }                                           \
  } while (0)
