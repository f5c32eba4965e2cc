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

// Digests of prefixes of one text, as the prefix walks take them: the state
// after each whole 64-byte block is computed once and shared, so that each
// prefix costs only its last one or two blocks. The text must stay as it is
// while the object is used.
class Sha1Prefixes {
 public:
  static constexpr size_t kMaxLength = 256;

  explicit Sha1Prefixes(const void* text) : text_(static_cast<const uint8_t*>(text)) {}
  // The digest of the first length bytes. REQUIRES: length <= kMaxLength.
  Sha1 Of(size_t length);
  const char* Text() const { return reinterpret_cast<const char*>(text_); }

 private:
  const uint8_t* text_;
  uint32_t states_[kMaxLength / 64 + 1][5];
  size_t ready_ = 0;  // states_[0 .. ready_) are computed
};

}  // namespace bvl
