#pragma once
// Checks a whole list file before it is trusted: the header, every index
// slot, every record, its path order, its path hints and its split of paths
// between the domain and the www part (the writer's), that each bucket's
// records are contiguous and start at their slot, that no domain appears
// twice, the declared domain count, and that no bucket holds a chain long
// enough to make lookups slow. The reader (Dictionary) checks only what a
// lookup touches; a file that passes here answers every lookup without an
// error and within kMaxChain records, and answers the same once rewritten.
//
// Stateless; any number of threads may verify at once. Work and memory are
// linear in the file (one pass over the data, nothing allocated).

#include <cstdint>

#include "bvl/BvlTypes.h"
#include "bvl/Dictionary.h"

namespace bvl {

class ListVerifier {
 public:
  // The longest chain of records in one bucket. The writer spreads keys over
  // domainCount / 0.95 buckets: with SHA-1 keys its longest chain stays
  // below 12 even for tens of millions of domains, so 32 leaves a wide margin
  // while bounding every lookup.
  static constexpr uint32_t kMaxChain = 32;
  // The domain count may exceed the bucket count by at most this factor (the
  // writer makes about 1.05 buckets per domain).
  static constexpr uint32_t kMaxDomainsPerBucket = 4;

  // Throws SystemError "damaged list file: ..." naming the first fault.
  static void Verify(const Dictionary& dictionary);
  // Opens and verifies the file at path; with a type other than
  // kBVBaseTypeNone the file must be of that type ("list file of another
  // type"). Throws the reader's errors too.
  static void VerifyFile(const char* path, BVBaseType type = kBVBaseTypeNone);
};

}  // namespace bvl
