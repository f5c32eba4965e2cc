#pragma once
// Measures a property list, XML or binary, before libplist parses it.
// libplist's readers recurse once per level, expand a shared binary object
// once per reference, and spend time that grows with the square of the
// depth (binary) or the key count (XML). A document that a user controls
// must therefore be measured first: in one linear pass over its bytes,
// without recursion or allocation, with the work bounded by its size.
//
// The XML scan follows libplist's own tokenisation (processing
// instructions, comments, a document type with or without an internal
// subset, CDATA sections and entities in text), so that what it counts is
// what libplist would build. The binary walk follows references with a
// fixed stack, counts each object once per reference (libplist copies it
// each time), catches cycles and refuses objects that libplist cannot
// read safely. Thread-safe (no shared state).

#include <cstddef>
#include <cstdint>

namespace platform {

class PlistBounds {
 public:
  // Containers nested deeper than this are refused.
  static constexpr size_t kMaxDepth = 64;
  // More nodes than this (keys included; a binary object once per
  // reference) are refused.
  static constexpr size_t kMaxNodes = 10000;
  // Documents larger than this are refused.
  static constexpr size_t kMaxBytes = 16 * 1024 * 1024;
  // Bytes of string and data contents that the parsed tree may hold.
  static constexpr size_t kMaxContentBytes = 16 * 1024 * 1024;
  // libplist decodes each entity by moving the rest of its text: the sum of
  // entities times text length per text is held below this.
  static constexpr uint64_t kMaxEntityWork = uint64_t{64} * 1024 * 1024;

  enum class Verdict {
    kWithin,
    kTooLarge,      // more bytes, or more content, than allowed
    kTooDeep,
    kTooManyNodes,
    kTooCostly,     // entity decoding beyond kMaxEntityWork
    kCycle,         // a binary object that contains itself
    kDamaged,       // not a document libplist would read safely
  };

  struct Measure {
    Verdict verdict = Verdict::kDamaged;
    size_t depth = 0;  // deepest container nesting seen (a top-level <plist> not counted)
    size_t nodes = 0;  // nodes counted (up to the point of refusal)
  };

  // Measures XML or binary bytes (binary when they start with "bplist00").
  static Measure Check(const void* data, size_t size);
  // Whether the bytes are within every bound.
  static bool Admits(const void* data, size_t size) {
    return Check(data, size).verdict == Verdict::kWithin;
  }
  // A word for log lines ("too deep", ...).
  static const char* VerdictText(Verdict verdict);
};

}  // namespace platform
