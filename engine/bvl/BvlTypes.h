#pragma once
// Small value types shared by the list reader, the check and the writer.
//
// Check results are 16-bit values whose two top bits classify them:
//   01  listed: 0x4000 + a 14-bit category (0 to 0x3FFE)
//   00  not listed (0)
//   10  error: 0x8000 + an error code
// Categories mean what the service makes of them; 0x3FFF means "none".

#include <cmath>
#include <cstdint>

// The list type byte of a list file and of the service's calls.
typedef uint32_t BVBaseType;
enum : uint32_t {
  kBVBaseTypeNone = 0,
  kBVBaseTypeBlack = 1,
  kBVBaseTypeWhite = 2,
};

namespace bvl {

// Seconds since 1970 as the signed microseconds of list files, patch files
// and requests: rounded to nearest, a date beyond the 64-bit range held at
// its end instead of wrapping (NaN gives 0).
inline int64_t MicrosFromSeconds(double seconds) {
  const double micros = seconds * 1000000.0;
  if (!(micros == micros)) return 0;
  if (micros >= 9223372036854775807.0) return INT64_MAX;
  if (micros <= -9223372036854775807.0) return INT64_MIN;
  return int64_t(std::llround(micros));
}

constexpr uint16_t kCategoryNone = 0x3FFF;
constexpr uint16_t kCategoryMask = 0x3FFF;

constexpr uint16_t kResultNotListed = 0;
constexpr uint16_t kResultListed = 0x4000;      // + category
constexpr uint16_t kResultNotLoaded = 0x8002;   // the list has no loaded file
constexpr uint16_t kResultNoURL = 0x8016;       // no URL given (C layer only)
constexpr uint16_t kResultInvalidURL = 0x802D;  // the URL cannot be checked

inline constexpr bool IsListed(uint16_t r) { return (r & 0xC000) == 0x4000; }
inline constexpr bool IsError(uint16_t r) { return (r & 0xC000) == 0x8000; }
inline constexpr uint16_t Listed(uint16_t category) { return uint16_t(kResultListed | (category & kCategoryMask)); }

// The categories of one word of an entry part (word A for http, word B for
// https). flag: bit 15 of the word; subdomain: bit 14 (bit 0 set = the
// category does not apply to subdomains); category: bits 0-13.
struct BvlFlags {
  uint8_t flag = 0;
  uint8_t subdomain = 0;
  uint16_t category = kCategoryNone;

  static constexpr BvlFlags None() { return BvlFlags{}; }
  static constexpr BvlFlags FromWord(uint16_t word) {
    return BvlFlags{uint8_t(word >> 15), uint8_t((word >> 14) & 1), uint16_t(word & kCategoryMask)};
  }
  // The word without bit 15 (the writer decides that bit itself).
  constexpr uint16_t Word() const {
    return uint16_t((category & kCategoryMask) | ((subdomain & 1) ? 0x4000 : 0));
  }
  constexpr bool HasCategory() const { return (category & kCategoryMask) != kCategoryNone; }
};

// A 14-byte path record as stored in a list file:
//   offset 0, 10 bytes: the path key
//   offset 10, 4 bytes: flags word, little-endian
//     bits 0-13 category (0x3FFF = none), bit 14 applies to sub-paths,
//     bit 15 given for the www form of the host, bit 16 query key,
//     bit 17 fragment key, bits 18-31 zero.
struct BvlPath {
  static constexpr uint32_t kSubPaths = 1u << 14;
  static constexpr uint32_t kWWW = 1u << 15;
  static constexpr uint32_t kQuery = 1u << 16;
  static constexpr uint32_t kFragment = 1u << 17;
  static constexpr uint32_t kKnownBits = 0x3FFFF;

  uint8_t key[10];
  uint8_t flags[4];

  uint32_t Word() const {
    return uint32_t(flags[0]) | uint32_t(flags[1]) << 8 | uint32_t(flags[2]) << 16 | uint32_t(flags[3]) << 24;
  }
  uint16_t Category() const { return uint16_t(Word() & kCategoryMask); }
  bool AppliesToSubPaths() const { return (Word() & kSubPaths) != 0; }

  // The flags of a path as the writer takes them (48 bits):
  //   byte 0 bit 0 www path; byte 1 bit 0 applies to sub-paths;
  //   bytes 2-3 category; byte 4 unused; byte 5 bit 6 query key,
  //   byte 5 bit 7 fragment key. Neither kind bit: a plain key.
  struct Flags {
    static constexpr uint8_t kQueryKind = 0x40;
    static constexpr uint8_t kFragmentKind = 0x80;

    uint8_t www = 0;
    uint8_t subPaths = 0;
    uint16_t category = kCategoryNone;
    uint8_t unused = 0;
    uint8_t kind = 0;

    bool IsWWW() const { return (www & 1) != 0; }
    bool IsSubPaths() const { return (subPaths & 1) != 0; }
    bool IsQuery() const { return (kind & kQueryKind) != 0; }
    bool IsFragment() const { return (kind & kFragmentKind) != 0; }

    // The 32-bit form stored in a path record (and carried by patches).
    uint32_t Word() const {
      return uint32_t(category & kCategoryMask) | (IsSubPaths() ? kSubPaths : 0) | (IsWWW() ? kWWW : 0) |
             (IsQuery() ? kQuery : 0) | (IsFragment() ? kFragment : 0);
    }
    // kind: 0 (plain), kQueryKind or kFragmentKind.
    static Flags Of(uint16_t category, bool subPaths, uint8_t kind, bool www) {
      Flags f;
      f.www = www ? 1 : 0;
      f.subPaths = subPaths ? 1 : 0;
      f.category = category;
      f.kind = kind;
      return f;
    }
    static Flags FromWord(uint32_t word) {
      Flags f;
      f.www = (word & kWWW) ? 1 : 0;
      f.subPaths = (word & kSubPaths) ? 1 : 0;
      f.category = uint16_t(word & kCategoryMask);
      f.kind = uint8_t(((word & kQuery) ? kQueryKind : 0) | ((word & kFragment) ? kFragmentKind : 0));
      return f;
    }
  };
};
static_assert(sizeof(BvlPath) == 14, "path records are 14 bytes");
static_assert(sizeof(BvlPath::Flags) == 6, "path flags are 48 bits");

}  // namespace bvl
