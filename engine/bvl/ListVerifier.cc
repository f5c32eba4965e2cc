#include "bvl/ListVerifier.h"

#include <cstdarg>
#include <cstring>
#include <string>

namespace bvl {

namespace {

[[noreturn]] __attribute__((format(printf, 1, 2))) void Damaged(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = "damaged list file: " + CXX::cxx_vstrfmt(format, args);
  va_end(args);
  throw CXX::SystemError(std::move(message));
}

void VerifyPathOrder(const BvlEntry& part, uint64_t offset) {
  const BvlPath* paths = part.Paths();
  for (uint16_t i = 1; i < part.PathCount(); ++i) {
    if (memcmp(paths[i - 1].key, paths[i].key, kKeySize) > 0)
      Damaged("paths out of order in the record at offset %llu", (unsigned long long)offset);
  }
}

// A rewrite hands every path of a record to the writer, which splits them
// between the parts by their www bit and keeps a www part only when one of
// its words has a category. A record in any other form changes shape when
// rewritten, and may then pass the path limit, so that no patch could ever
// be applied to the list.
void VerifyWWWSplit(const Dictionary::Record& r, uint64_t offset) {
  if (!r.www.IsPresent()) return;
  if (!r.www.FirstFlags().HasCategory() && !r.www.SecondFlags().HasCategory())
    Damaged("a www part without a category in the record at offset %llu", (unsigned long long)offset);
  for (uint16_t i = 0; i < r.domain.PathCount(); ++i) {
    if (r.domain.Paths()[i].Word() & BvlPath::kWWW)
      Damaged("a www path in the domain part of the record at offset %llu", (unsigned long long)offset);
  }
  for (uint16_t i = 0; i < r.www.PathCount(); ++i) {
    if (!(r.www.Paths()[i].Word() & BvlPath::kWWW))
      Damaged("a domain path in the www part of the record at offset %llu", (unsigned long long)offset);
  }
}

// The hints of a part tell the check which kinds of path keys to look for;
// the writer derives them from the part's paths. Hints that say otherwise
// hide paths from the check, or make it look for ones that are not there,
// until a rewrite derives them again and the answers change.
uint8_t HintsOfPaths(const BvlEntry& part) {
  uint8_t hints = 0;
  for (uint16_t i = 0; i < part.PathCount(); ++i) {
    const uint32_t word = part.Paths()[i].Word();
    const bool query = word & BvlPath::kQuery, fragment = word & BvlPath::kFragment;
    if (word & BvlPath::kSubPaths)
      hints |= query ? BvlEntry::kSubPathQuery : fragment ? BvlEntry::kSubPathFragment : BvlEntry::kSubPathPlain;
    else
      hints |= query ? BvlEntry::kExactQuery : fragment ? BvlEntry::kExactFragment : BvlEntry::kExactPlain;
  }
  return hints;
}

void VerifyHints(const BvlEntry& part, uint64_t offset) {
  if (part.PartHints() != HintsOfPaths(part))
    Damaged("path hints that do not match the paths in the record at offset %llu", (unsigned long long)offset);
}

}  // namespace

void ListVerifier::Verify(const Dictionary& d) {
  const uint32_t buckets = d.BucketCount();
  const uint64_t dataSize = uint64_t(d.DataEnd() - d.DataStart());
  if (d.Type() > kBVBaseTypeWhite) Damaged("unknown list type %u", d.Type());
  if (uint64_t(d.DomainCount()) > uint64_t(buckets) * kMaxDomainsPerBucket)
    Damaged("%u domains in only %u buckets", d.DomainCount(), buckets);

  // Every slot is empty or inside the data.
  uint64_t usedSlots = 0;
  for (uint32_t b = 0; b < buckets; ++b) {
    const uint32_t offset = d.BucketOffset(b);
    if (offset == Dictionary::kEmptyBucket) continue;
    if (offset >= dataSize) Damaged("bucket %u starts past the data", b);
    ++usedSlots;
  }

  // The records in file order. Each run of records of one bucket must start
  // at that bucket's slot; as a slot names one offset, a bucket split into
  // two runs fails there, and counting the runs against the used slots finds
  // a slot that points anywhere else.
  uint64_t records = 0, runs = 0;
  uint32_t runBucket = 0, runLength = 0;
  // The keys of the current run: a domain held twice counts twice in the
  // header but is one domain to a patch, and the rewrite of such a list
  // would never add up.
  const uint8_t* runKeys[kMaxChain];
  try {
    for (const uint8_t* p = d.DataStart(); p < d.DataEnd();) {
      const uint64_t offset = uint64_t(p - d.DataStart());
      const Dictionary::Record r = d.ReadRecord(p);
      const uint32_t b = r.Key().Bucket(buckets);
      if (records == 0 || b != runBucket) {
        if (d.BucketOffset(b) != offset)
          Damaged("the record at offset %llu is not where bucket %u starts",
                  (unsigned long long)offset, b);
        runBucket = b;
        runLength = 0;
        ++runs;
      }
      if (runLength == kMaxChain) Damaged("bucket %u holds more than %u records", b, kMaxChain);
      for (uint32_t k = 0; k < runLength; ++k) {
        if (memcmp(runKeys[k], p, kKeySize) == 0)
          Damaged("the record at offset %llu repeats a domain of bucket %u", (unsigned long long)offset, b);
      }
      runKeys[runLength++] = p;
      VerifyPathOrder(r.domain, offset);
      VerifyPathOrder(r.www, offset);
      VerifyWWWSplit(r, offset);
      VerifyHints(r.domain, offset);
      VerifyHints(r.www, offset);
      ++records;
      p += r.size;
    }
  } catch (const CXX::SystemError& e) {
    if (strncmp(e.what(), "damaged list file: ", 19) == 0) throw;
    Damaged("%s", e.what());
  }
  if (runs != usedSlots)
    Damaged("%llu bucket slots name no bucket's first record",
            (unsigned long long)(usedSlots - runs));
  if (records != d.DomainCount())
    Damaged("%llu records for %u domains declared", (unsigned long long)records, d.DomainCount());
}

void ListVerifier::VerifyFile(const char* path, BVBaseType type) {
  CXX::Ref<Dictionary> dictionary = CXX::Ref<Dictionary>::Adopt(Dictionary::WithPath(path));
  if (type != kBVBaseTypeNone && dictionary->Type() != type)
    throw CXX::SystemError("list file of another type");
  Verify(*dictionary);
}

}  // namespace bvl
