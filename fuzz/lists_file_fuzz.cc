// Arbitrary bytes opened as a list file: opening, lookups, the record walk
// and checks must answer or raise the runtime's errors, never crash or read
// outside the mapping.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "bvl/Dictionary.h"
#include "bvl/URLList.h"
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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::SetLogSink([](platform::LogLevel, const std::string&) {});
  sFd = memfd_create("bvl-fuzz", 0);
  if (sFd < 0) abort();
  sPath = "/proc/self/fd/" + std::to_string(sFd);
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
  d->Release();
  // The C layer answers every check without letting an error out.
  BVURLListRef list = BVURLListCreate(sPath.c_str(), 1);
  if (list) {
    for (const char* url : kUrls) BVURLListCheckURL(list, url);
    BVURLListDestroy(list);
  }
  return 0;
}
