#pragma once
// An observer of the key texts a check looks up, in lookup order, for tools
// that explain an answer. A check without one pays a test of one pointer.

#include <cstddef>

#include "bvl/Dictionary.h"

namespace bvl {

class CheckTrace {
 public:
  virtual ~CheckTrace() = default;
  // A host or parent-domain key text and the record it found (absent: none).
  virtual void Domain(const char* text, size_t length, const Dictionary::Parts& found) = 0;
  // A path key text and the path it found in the part (nullptr: none).
  virtual void Path(const char* text, size_t length, const BvlPath* found) = 0;

  // The trace of this process's checks; nullptr (the default) for none. Set
  // it only while no other thread checks.
  static inline CheckTrace* current = nullptr;
};

}  // namespace bvl
