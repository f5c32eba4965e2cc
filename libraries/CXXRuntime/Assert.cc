#include "CXXRuntime/Assert.h"

#include <cstdio>
#include <cstdlib>

namespace CXX {

// The path printed is the runtime header's, as the product has always
// reported assertions.
void _AssertFailed(unsigned line, const char* message) {
  std::printf("%s:%u: failed assertion `%s'\n", "CXXRuntime/CXXBase", line, message);
  std::fflush(stdout);
  std::abort();
}

}  // namespace CXX
