#pragma once
// Keys of domains and paths. A key is the first 10 bytes of the SHA-1
// digest of a key text; a BvlDigest points at such bytes (a full digest just
// computed, or 10 bytes inside a mapped list or a patch) and never owns
// them. Only the first 10 bytes take part in comparisons.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace bvl {

constexpr size_t kKeySize = 10;
constexpr size_t kDigestSize = 20;

class BvlDigest {
 public:
  constexpr explicit BvlDigest(const uint8_t* bytes) : bytes_(bytes) {}

  const uint8_t* Bytes() const { return bytes_; }

  // The first four bytes as a little-endian number: the key's hash, whose
  // remainder by a list's bucket count is the key's bucket.
  uint32_t Hash() const {
    return uint32_t(bytes_[0]) | uint32_t(bytes_[1]) << 8 | uint32_t(bytes_[2]) << 16 | uint32_t(bytes_[3]) << 24;
  }
  // REQUIRES: bucketCount > 0.
  uint32_t Bucket(uint32_t bucketCount) const { return Hash() % bucketCount; }

  int Compare(const BvlDigest& other) const { return memcmp(bytes_, other.bytes_, kKeySize); }
  bool operator==(const BvlDigest& other) const { return Compare(other) == 0; }
  bool operator<(const BvlDigest& other) const { return Compare(other) < 0; }

 private:
  const uint8_t* bytes_;
};

// A SHA-1 result held by value, for keys computed on the spot.
struct Sha1 {
  uint8_t bytes[kDigestSize];

  // SHA-1 (FIPS 180-4) of length bytes at text, no terminator.
  static Sha1 Of(const void* text, size_t length);
  BvlDigest Digest() const { return BvlDigest(bytes); }
};

}  // namespace bvl
