// bvltool dump LIST [--summary]: a list file decoded for people.

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "Commands.h"
#include "ListSource.h"
#include "SourceFormats.h"
#include "bvl/Dictionary.h"
#include "bvl/ListVerifier.h"

namespace bvltool {
namespace {

// Prints a list's header fields, then goes from each bucket's offset to its records, and closes
// with totals, the bucket fill and a check of the whole file. PrintPart writes out one part of a
// record with its paths, and SourceName adds the place a record came from when a source is given.
// With --summary the records are still read and counted, but not printed. Damage met on the walk
// ends it and skips the final check; the totals reached so far are printed all the same, and the
// exit status is 1.
const char* TypeName(uint32_t type) {
  switch (type) {
    case kBVBaseTypeBlack: return "black";
    case kBVBaseTypeWhite: return "white";
    case kBVBaseTypeNone: return "none";
    default: return "unknown";
  }
}

// Only the bits under the mask count, so callers can pass a whole flag word without clearing its
// other bits.
std::string Category(uint16_t word) {
  uint16_t c = word & bvl::kCategoryMask;
  return c == bvl::kCategoryNone ? "none" : std::to_string(c);
}

// Bit i stands for name i: 0x09 has bits 0 and 3 set and gives "sub-plain,plain". Bits 6 and 7 are
// ignored.
std::string HintNames(uint8_t hints) {
  static const char* kNames[] = {"sub-plain", "sub-fragment", "sub-query", "plain", "fragment", "query"};
  std::string s;
  for (int i = 0; i < 6; ++i)
    if (hints & (1 << i)) s += std::string(s.empty() ? "" : ",") + kNames[i];
  return s.empty() ? "-" : s;
}

// The words are shown twice, decoded and then raw in hex, so bits that have no name here can still
// be seen. Words B and C are read only from an extended part.
void PrintPart(const char* name, const bvl::BvlEntry& part, bool domainPart) {
  printf("  %s: http=%s%s", name, Category(part.WordA()).c_str(), (part.WordA() & 0x4000) ? " nosub" : "");
  if (part.IsExtended()) {
    printf(" https=%s%s", Category(part.WordB()).c_str(), (part.WordB() & 0x4000) ? " https-nosub" : "");
    if (domainPart && (part.WordB() & 0x8000)) printf(" +www");
    printf(" paths=%u hints=%s", part.PathCount(), HintNames(part.PartHints()).c_str());
  }
  printf("  [A=%04x", part.WordA());
  if (part.IsExtended()) printf(" B=%04x C=%04x", part.WordB(), part.WordC());
  printf("]\n");
  for (uint16_t i = 0; i < part.PathCount(); ++i) {
    const bvl::BvlPath& p = part.Paths()[i];
    uint32_t w = p.Word();
    // The fragment bit is tested first, so a path with both bits set is shown as a fragment.
    const char* kind = (w & bvl::BvlPath::kFragment) ? "fragment" : (w & bvl::BvlPath::kQuery) ? "query" : "plain";
    printf("    path %s %s %s%s%s  [%08x]\n", kind, Hex(p.key, 10).c_str(), Category(uint16_t(w)).c_str(),
           (w & bvl::BvlPath::kSubPaths) ? " sub" : "", (w & bvl::BvlPath::kWWW) ? " www" : "", w);
  }
}

// " NAME (FILE:LINE)" of a record, from the source it was compiled from.
std::string SourceName(const ListSource& source, const uint8_t key[10]) {
  const SourceRecord* r = source.Find(key);
  if (!r) return "  (not in the source)";
  // A record that came only from path lines has neither a domain nor a www line, so the place of
  // its first path stands in.
  Origin line = r->domainLine.Given() ? r->domainLine : r->wwwLine;
  if (!line.Given() && !r->paths.empty()) line = r->paths[0].origin;
  return "  " + Quote(r->name) + " (" + line.Text() + ")";
}

}  // namespace

int DumpCommand(int argc, char** argv) {
  static const char kUsage[] = "usage: bvltool dump LIST [--summary] [--source FILE]";
  const char* path = nullptr;
  const char* sourcePath = nullptr;
  bool summary = false;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) return printf("%s\n", kUsage), 0;
    // "--source" as the last argument has no file after it, fails the second test and is reported
    // as an unknown option.
    if (!strcmp(argv[i], "--summary")) summary = true;
    else if (!strcmp(argv[i], "--source") && i + 1 < argc) sourcePath = argv[++i];
    else if (argv[i][0] == '-' && argv[i][1]) return Fail("unknown option %s\n%s", Quote(argv[i]).c_str(), kUsage), 2;
    else if (!path) path = argv[i];
    else return Fail("%s", kUsage), 2;
  }
  if (!path) return Fail("%s", kUsage), 2;
  RouteLog(false);
  bvl::Dictionary* dictionary = OpenList(path);
  if (!dictionary) return 1;
  CXX::Ref<bvl::Dictionary> d = CXX::Ref<bvl::Dictionary>::Adopt(dictionary);
  // Lists hold keys only; the source gives the names back.
  ListSource source(true);
  // Read before anything is printed, so a source that fails leaves no half-finished dump on
  // stdout.
  if (sourcePath && !ReadSource(sourcePath, FormatOptions(), source)) return 1;
  const uint8_t* file = d->FileStart();
  int64_t micros = 0;
  // The date is stored low byte first in bytes 8 to 15, so the loop starts at the highest: 01 02
  // followed by zeros gives 0x0201, or 513. Shifting as unsigned avoids signed overflow, and
  // reading the raw bytes shows the exact value rather than one that went through a double.
  for (int i = 7; i >= 0; --i) micros = int64_t(uint64_t(micros) << 8 | file[8 + i]);
  printf("file:         %s (%" PRIu64 " bytes)\n", Quote(path).c_str(), d->FileSize());
  printf("signature:    bvlf, version 1\n");
  printf("type:         %u (%s)\n", d->Type(), TypeName(d->Type()));
  printf("date:         %" PRId64 " us = %s\n", micros, FormatDate(d->Date()).c_str());
  printf("domain count: %u (declared)\n", d->DomainCount());
  printf("buckets:      %u\n", d->BucketCount());

  // Bucket fill: records per bucket, walked as a lookup walks them.
  std::map<uint32_t, uint32_t> lengths;  // records in a bucket -> buckets
  uint64_t records = 0, bytes = 0;
  int status = 0;
  try {
    for (uint32_t b = 0; b < d->BucketCount(); ++b) {
      uint32_t off = d->BucketOffset(b);
      uint32_t count = 0;
      if (off != bvl::Dictionary::kEmptyBucket) {
        // Tested before the offset is added to the start, since a pointer past the data must not
        // even be formed.
        if (off >= uint64_t(d->DataEnd() - d->DataStart()))
          throw CXX::SystemError("bucket " + std::to_string(b) + ": offset past the end of the data");
        // The index gives only where a bucket starts, not how many records it has. They lie end to
        // end, and the run is over at the first key that belongs to another bucket.
        const uint8_t* p = d->DataStart() + off;
        while (p < d->DataEnd() && bvl::BvlDigest(p).Bucket(d->BucketCount()) == b &&
               size_t(d->DataEnd() - p) >= bvl::kKeySize + 1) {
          bvl::Dictionary::Record r = d->ReadRecord(p);
          if (!summary) {
            printf("record %s bucket %u offset %" PRIu64 " size %zu%s\n", Hex(r.key, 10).c_str(), b,
                   uint64_t(p - d->DataStart()), r.size, sourcePath ? SourceName(source, r.key).c_str() : "");
            PrintPart("domain", r.domain, true);
            if (r.www.IsPresent()) PrintPart("www", r.www, false);
          }
          ++count;
          bytes += r.size;
          p += r.size;
        }
      }
      // Empty buckets are counted too, under 0. Four buckets with 0, 2, 2 and 1 records print as
      // "0:1 1:1 2:2", with 5 records in all.
      ++lengths[count];
      records += count;
    }
  } catch (const std::exception& e) {
    // Flushed first so that the message follows the records already printed when both streams go
    // to the same place.
    fflush(stdout);
    Fail("%s: damaged: %s", Quote(path).c_str(), e.what());
    status = 1;
  }
  // After a complete walk, fewer bytes reached than the data holds means that some of it cannot be
  // found from any bucket.
  printf("records:      %" PRIu64 " reached, %" PRIu64 " of %" PRIu64 " data bytes\n", records, bytes,
         uint64_t(d->DataEnd() - d->DataStart()));
  printf("bucket fill: ");
  for (const auto& [length, buckets] : lengths) printf(" %u:%u", length, buckets);
  printf("  (records per bucket: buckets)\n");
  // The walk above shows what lookups reach; the whole-file check names any
  // damage that the engine would refuse to install.
  if (status == 0) {
    // Run only after a clean walk, so damage already reported is not reported again.
    try {
      bvl::ListVerifier::Verify(*d);
    } catch (const std::exception& e) {
      fflush(stdout);
      Fail("%s: %s", path, e.what());
      status = 1;
    }
  }
  return status;
}

}  // namespace bvltool
