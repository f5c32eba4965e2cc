/*
 * Checks a part's bounds once, on construction, so that Size and the path search can read the
 * mapping without checking again.
 */
#include "bvl/BvlEntry.h"

#include <cstring>

namespace bvl {

namespace {
[[noreturn]] void ThrowTruncated() { throw CXX::SystemError("Unexpected end of file"); }
}  // namespace

BvlEntry::BvlEntry(const uint8_t* d, size_t n) : words_(d) {
  if (!d) return;
  if (n <= 1) ThrowTruncated();
  if (!(WordA() & 0x8000)) return;
  if (n <= 5) ThrowTruncated();
  uint16_t count = WordC() & 0x3FF;
  if (count > 0) {
    // Two paths need 6 + 28 = 34 bytes, so n = 33 throws.
    if (6 + 14 * size_t(count) > n) ThrowTruncated();
    paths_ = d + 6;
  }
  pathCount_ = count;
}

size_t BvlEntry::Size() const {
  if (!words_) return 0;
  if (!(WordA() & 0x8000)) return 2;
  return 6 + 14 * size_t(pathCount_);
}

const BvlPath* BvlEntry::LookupPath(BvlDigest key) const {
  if (!paths_) return nullptr;
  const BvlPath* paths = Paths();
  size_t lo = 0, hi = pathCount_;
  // Keys before lo are smaller than key and those from hi on are not, so lo ends at the only
  // possible match.
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (memcmp(paths[mid].key, key.Bytes(), kKeySize) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo < pathCount_ && memcmp(paths[lo].key, key.Bytes(), kKeySize) == 0) return &paths[lo];
  return nullptr;
}

}  // namespace bvl
