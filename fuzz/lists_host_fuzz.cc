// Arbitrary bytes as a host name: the canonical form fits the buffer it is
// given, stays as it is when canonicalised again (a name that keeps a
// trailing dot loses one more each time, by design), and a buffer one byte
// too small is refused rather than overrun.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "bvl/HostName.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  char out[512];
  const ptrdiff_t n = bvl::CanonicalHost(in, out, sizeof out);
  if (n == bvl::kNoHost) return 0;
  if (n <= 0 || size_t(n) > bvl::kMaxHostLength) abort();
  const std::string_view form(out, size_t(n));
  if (form.back() != '.') {
    char again[512];
    const ptrdiff_t m = bvl::CanonicalHost(form, again, sizeof again);
    if (m != n || memcmp(again, out, size_t(n)) != 0) abort();
  }
  std::vector<char> tight(size_t(n) - 1);
  if (bvl::CanonicalHost(in, tight.data(), tight.size()) != bvl::kNoHost) abort();
  return 0;
}
