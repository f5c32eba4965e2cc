// Arbitrary bytes opened as a list file: opening, lookups, the record walk
// and checks must answer or raise the runtime's errors, never crash or read
// outside the mapping. The records that lookups reach are then written again
// through the writer, and the new file must hold every one of them alike.
// Every step is linear (or n log n) in the input, also when all keys share
// one bucket.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bvl/Dictionary.h"
#include "bvl/ListVerifier.h"
#include "bvl/URLList.h"
#include "bvl/Writer.h"
#include "jni/BVURLList.h"
#include "platform/Log.h"

namespace {

const char* const kUrls[] = {
    "http://example.com/",
    "https://www.example.com/a/b/c?q=1#f/g",
    "http://a.b.c.d.example.org/x/y/z",
    "http://192.168.1.1/a",
    "https://www.casino.example/tables",
};

int sFd = -1;
std::string sPath;
int sOutFd = -1;
std::string sOutPath;

using PathSet = std::vector<std::pair<std::string, uint32_t>>;

// Everything a check can see of one record: categories and all paths.
struct Seen {
  bvl::BvlFlags first, second, wwwFirst, wwwSecond;
  PathSet paths;
};

Seen SeenOf(const bvl::Dictionary::Parts& parts) {
  Seen s{parts.domain.FirstFlags(), parts.domain.SecondFlags(), bvl::BvlFlags::None(), bvl::BvlFlags::None(), {}};
  if (parts.www.IsPresent()) {
    s.wwwFirst = parts.www.FirstFlags();
    s.wwwSecond = parts.www.SecondFlags();
  }
  for (const bvl::BvlEntry* part : {&parts.domain, &parts.www})
    for (uint16_t i = 0; i < part->PathCount(); ++i)
      s.paths.emplace_back(std::string(reinterpret_cast<const char*>(part->Paths()[i].key), 10),
                           part->Paths()[i].Word() & bvl::BvlPath::kKnownBits);
  std::sort(s.paths.begin(), s.paths.end());
  return s;
}

bool Same(const bvl::BvlFlags& a, const bvl::BvlFlags& b) {
  return a.category == b.category && (a.category == bvl::kCategoryNone || a.subdomain == b.subdomain);
}

// The records that lookups reach, each once, found the way LookupDomain
// walks: from each bucket's slot through the records of that bucket. Each
// record is walked from its own bucket's slot only, so this stays linear
// however the keys share buckets (looking every record up again would not).
std::vector<bvl::Dictionary::Record> ReachedRecords(const bvl::Dictionary* d) {
  std::vector<bvl::Dictionary::Record> live;
  std::set<std::string> keys;
  const uint32_t n = d->BucketCount();
  for (uint32_t b = 0; b < n; ++b) {
    const uint32_t off = d->BucketOffset(b);
    if (off == bvl::Dictionary::kEmptyBucket || off >= uint64_t(d->DataEnd() - d->DataStart())) continue;
    try {
      for (const uint8_t* p = d->DataStart() + off;;) {
        const bvl::Dictionary::Record r = d->ReadRecord(p);
        // The first record at a slot may belong to another bucket; a lookup
        // of its key starts elsewhere.
        if (r.Key().Bucket(n) == b && keys.insert(std::string(reinterpret_cast<const char*>(r.key), 10)).second)
          live.push_back(r);
        p += r.size;
        if (size_t(d->DataEnd() - p) < bvl::kKeySize + 1 || bvl::BvlDigest(p).Bucket(n) != b) break;
      }
    } catch (const CXX::SystemError&) {
      // Lookups stop before the damage at the records already taken.
    }
  }
  return live;
}

void RoundTrip(const bvl::Dictionary* d) {
  const std::vector<bvl::Dictionary::Record> live = ReachedRecords(d);
  if (live.empty()) return;
  std::vector<Seen> before;
  for (const auto& r : live) before.push_back(SeenOf(bvl::Dictionary::Parts{r.domain, r.www}));

  if (ftruncate(sOutFd, 0) != 0) abort();
  bvl::Writer* w = bvl::Writer::WithFile(sOutFd, kBVBaseTypeBlack, uint32_t(live.size()));
  auto pass = [&] {
    for (size_t i = 0; i < live.size(); ++i) {
      w->StartDomain(live[i].Key());
      w->SetDomainFlags(before[i].first, before[i].second);
      if (live[i].www.IsPresent()) w->SetWWWFlags(before[i].wwwFirst, before[i].wwwSecond);
      for (const auto& [key, word] : before[i].paths)
        w->AddPath(bvl::BvlDigest(reinterpret_cast<const uint8_t*>(key.data())), bvl::BvlPath::Flags::FromWord(word));
      w->EndDomain();
    }
  };
  try {
    pass();
    w->FinalizeIndex(0);
    pass();
    w->Finalize();
  } catch (const CXX::RuntimeError&) {
    // More paths than one part can hold once the www paths move: refused.
    w->Release();
    return;
  }
  w->Release();
  bvl::Dictionary* again = bvl::Dictionary::WithPath(sOutPath.c_str());
  // Every record written comes back once with what a check can see; lookups
  // of them are tried where the chains are short enough to stay linear.
  std::map<std::string, Seen> written;
  again->ForEachRecord([&](const bvl::Dictionary::Record& r) {
    if (!written.emplace(std::string(reinterpret_cast<const char*>(r.key), 10), SeenOf({r.domain, r.www})).second)
      abort();
  });
  if (written.size() != live.size()) abort();
  bool lookups = true;
  try {
    bvl::ListVerifier::Verify(*again);
  } catch (const CXX::SystemError&) {
    lookups = false;
  }
  for (size_t i = 0; i < live.size(); ++i) {
    auto found = written.find(std::string(reinterpret_cast<const char*>(live[i].key), 10));
    if (found == written.end()) abort();
    const Seen& after = found->second;
    const Seen& b = before[i];
    bool wwwKept = !(b.wwwFirst.category == bvl::kCategoryNone && b.wwwSecond.category == bvl::kCategoryNone);
    if (!Same(b.first, after.first) || !Same(b.second, after.second) || after.paths != b.paths) abort();
    if (wwwKept && (!Same(b.wwwFirst, after.wwwFirst) || !Same(b.wwwSecond, after.wwwSecond))) abort();
    if (lookups && !again->LookupDomain(live[i].Key()).domain.IsPresent()) abort();
  }
  again->Release();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::SetLogSink([](platform::LogLevel, const std::string&) {});
  sFd = memfd_create("bvl-fuzz", 0);
  if (sFd < 0) abort();
  sPath = "/proc/self/fd/" + std::to_string(sFd);
  sOutFd = memfd_create("bvl-fuzz-out", 0);
  if (sOutFd < 0) abort();
  sOutPath = "/proc/self/fd/" + std::to_string(sOutFd);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (ftruncate(sFd, 0) != 0 || pwrite(sFd, data, size, 0) != ssize_t(size)) abort();
  bvl::Dictionary* d = nullptr;
  try {
    d = bvl::Dictionary::WithPath(sPath.c_str());
  } catch (const CXX::SystemError&) {
    return 0;
  }
  try {
    d->ForEachRecord([](const bvl::Dictionary::Record& r) {
      volatile uint16_t sink = r.domain.WordA();
      for (uint16_t i = 0; i < r.domain.PathCount(); ++i) sink = uint16_t(r.domain.Paths()[i].Word());
      (void)sink;
    });
  } catch (const CXX::SystemError&) {
  }
  // Keys found in the file itself reach its records.
  for (uint32_t b = 0; b < d->BucketCount() && b < 64; ++b) {
    uint32_t off = d->BucketOffset(b);
    try {
      if (off != bvl::Dictionary::kEmptyBucket && off + bvl::kKeySize <= uint64_t(d->DataEnd() - d->DataStart())) {
        bvl::Dictionary::Parts parts = d->LookupDomain(bvl::BvlDigest(d->DataStart() + off));
        if (parts.domain.PathCount() > 0) parts.domain.LookupPath(bvl::BvlDigest(parts.domain.Paths()[0].key));
        if (parts.www.PathCount() > 0) parts.www.LookupPath(bvl::BvlDigest(parts.www.Paths()[0].key));
      }
    } catch (const CXX::SystemError&) {
    }
  }
  for (const char* url : kUrls) {
    try {
      d->CategoriesForURL(url, strlen(url));
    } catch (const CXX::SystemError&) {
    }
  }
  RoundTrip(d);
  d->Release();
  // The C layer answers every check without letting an error out.
  BVURLListRef list = BVURLListCreate(sPath.c_str(), 1);
  if (list) {
    for (const char* url : kUrls) BVURLListCheckURL(list, url);
    BVURLListDestroy(list);
  }
  return 0;
}
