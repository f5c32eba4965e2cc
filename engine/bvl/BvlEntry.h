#pragma once
// One entry part of a list record (the domain part or the www part), read
// in place from the mapping. Layout, little-endian:
//
//   offset  size          present when          meaning
//   0       2             always                word A: bits 0-13 http category
//                                               (0x3FFF none), bit 14 not for
//                                               subdomains, bit 15 extended
//   2       2             word A bit 15         word B: bits 0-13 https category,
//                                               bit 14 not for subdomains, bit 15
//                                               (domain part only) a www part follows
//   4       2             word A bit 15         word C: bits 0-9 path count,
//                                               bits 10-15 hints
//   6       14 x count    word A bit 15         path records sorted by key
//
// A part is 2 bytes when not extended, 6 + 14 x path count when it is.
// BvlEntry is a value; it points into memory it does not own and is valid
// while the dictionary that produced it is.

#include <cstddef>
#include <cstdint>

#include "CXXRuntime/CXXBase"
#include "bvl/BvlDigest.h"
#include "bvl/BvlTypes.h"

namespace bvl {

class BvlEntry {
 public:
  // Hint bits (bits 10-15 of word C): which kinds of path keys the part holds.
  enum Hints : uint8_t {
    kSubPathPlain = 1 << 0,
    kSubPathFragment = 1 << 1,
    kSubPathQuery = 1 << 2,
    kExactPlain = 1 << 3,
    kExactFragment = 1 << 4,
    kExactQuery = 1 << 5,
  };

  // An absent part.
  BvlEntry() = default;
  // The part at d with n bytes available up to the end of the data area; a
  // null d makes an absent part. Throws SystemError "Unexpected end of file"
  // when the part does not fit in n bytes.
  BvlEntry(const uint8_t* d, size_t n);

  bool IsPresent() const { return words_ != nullptr; }
  // Words B and C and the path records are present (word A bit 15).
  bool IsExtended() const { return words_ && (WordA() & 0x8000); }
  uint16_t WordA() const { return Read16(0); }
  // REQUIRES: IsExtended().
  uint16_t WordB() const { return Read16(2); }
  uint16_t WordC() const { return Read16(4); }

  // The http and https categories of the part; the second is none when the
  // part is not extended.
  BvlFlags FirstFlags() const { return words_ ? BvlFlags::FromWord(WordA()) : BvlFlags::None(); }
  BvlFlags SecondFlags() const { return IsExtended() ? BvlFlags::FromWord(WordB()) : BvlFlags::None(); }
  uint8_t PartHints() const { return IsExtended() ? uint8_t(WordC() >> 10) : 0; }
  // A www part follows this (domain) part: word A and word B have bit 15.
  bool HasWWWPart() const { return IsExtended() && (WordB() & 0x8000); }

  uint16_t PathCount() const { return pathCount_; }
  const BvlPath* Paths() const { return reinterpret_cast<const BvlPath*>(paths_); }
  // Bytes the part occupies: 0 absent, 2, or 6 + 14 x path count.
  size_t Size() const;
  // The first byte after the part.
  const uint8_t* End() const { return words_ ? words_ + Size() : nullptr; }

  // The path record with that key (binary search), or null.
  const BvlPath* LookupPath(BvlDigest key) const;

 private:
  uint16_t Read16(size_t offset) const { return uint16_t(words_[offset] | words_[offset + 1] << 8); }

  uint16_t pathCount_ = 0;
  const uint8_t* words_ = nullptr;
  const uint8_t* paths_ = nullptr;
};

}  // namespace bvl
