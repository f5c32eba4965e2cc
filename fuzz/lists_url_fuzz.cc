// Arbitrary URL bytes checked against a small fixed list with every kind of
// entry: the check answers a result, never crashes, and allocates nothing it
// does not free; the form a browser requests of a URL is its own form.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bvl/Dictionary.h"
#include "bvl/UrlForm.h"
#include "bvl/Writer.h"
#include "jni/BVURLList.h"
#include "platform/Log.h"

namespace {

bvl::Dictionary* sDictionary;
BVURLListRef sList;

struct Key {
  bvl::Sha1 d;
  explicit Key(const char* s) : d(bvl::Sha1::Of(s, strlen(s))) {}
};

bvl::BvlPath::Flags Path(uint16_t category, bool sub, uint8_t kind, bool www) {
  return bvl::BvlPath::Flags::Of(category, sub, kind, www);
}

void Pass(bvl::Writer* w) {
  const char* plainHosts[] = {"example.com", "b.example.org", "192.168.1.1", "com.", "::1"};
  for (const char* host : plainHosts) {
    Key k(host);
    w->StartDomain(k.d.Digest());
    w->SetDomainFlags(bvl::BvlFlags{0, 0, 5}, bvl::BvlFlags{0, 1, 9});
    w->EndDomain();
  }
  Key k("paths.example");
  w->StartDomain(k.d.Digest());
  w->SetDomainFlags(bvl::BvlFlags{0, 1, 3}, bvl::BvlFlags::None());
  w->SetWWWFlags(bvl::BvlFlags{0, 0, 4}, bvl::BvlFlags::None());
  const struct {
    const char* text;
    bvl::BvlPath::Flags flags;
  } paths[] = {
      {"a/b", Path(10, true, 0, false)},
      {"a/b/c", Path(bvl::kCategoryNone, true, 0, false)},
      {"x", Path(11, false, 0, false)},
      {"p?x=1/2", Path(12, true, bvl::BvlPath::Flags::kQueryKind, false)},
      {"?id=3", Path(13, false, bvl::BvlPath::Flags::kQueryKind, false)},
      {"p/q#/x", Path(14, true, bvl::BvlPath::Flags::kFragmentKind, false)},
      {"w", Path(15, true, 0, true)},
  };
  for (const auto& p : paths) {
    Key pk(p.text);
    w->AddPath(pk.d.Digest(), p.flags);
  }
  w->EndDomain();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::SetLogSink([](platform::LogLevel, const std::string&) {});
  int fd = memfd_create("bvl-url-fuzz", 0);
  if (fd < 0) abort();
  bvl::Writer* w = bvl::Writer::WithFile(fd, kBVBaseTypeBlack, 6);
  Pass(w);
  w->FinalizeIndex(0);
  Pass(w);
  w->Finalize();
  w->Release();
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  sDictionary = bvl::Dictionary::WithPath(path.c_str());
  sList = BVURLListCreate(path.c_str(), 1);
  if (!sList) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly the given bytes, without a terminator behind them.
  std::vector<char> exact(data, data + size);
  uint16_t r = sDictionary->CategoriesForURL(exact.data(), exact.size());
  if ((r & 0xC000) == 0xC000) abort();  // no such result class
  if ((r & 0xC000) == 0x8000 && r != 0x802D) abort();
  std::string text(reinterpret_cast<const char*>(data), size);
  uint16_t c = BVURLListCheckURL(sList, text.c_str());
  // Up to the first NUL, both views agree.
  if (memchr(data, 0, size) == nullptr && c != r) abort();
  // The form a browser requests is its own form, and it answers the same.
  // (A host that keeps a trailing dot loses one more each time; a numeric
  // host may take the form past the bytes a check reads.)
  bvl::UrlForm form;
  if (form.Make(exact.data(), exact.size()) && !form.PathUnknown() && form.Length() <= bvl::UrlForm::kMaxBytes) {
    const std::string once(form.Data(), form.Length());
    const size_t authority = once.find("://");
    const size_t hostEnd = authority == std::string::npos ? 0 : once.find_first_of("/?#", authority + 3);
    const size_t hostLast = (hostEnd == std::string::npos ? once.size() : hostEnd) - 1;
    const bool trailingDot = authority != std::string::npos && hostLast > authority + 2 && once[hostLast] == '.';
    bvl::UrlForm again;
    if (!trailingDot) {
      if (!again.Make(once.data(), once.size()) || again.PathUnknown()) abort();
      if (std::string(again.Data(), again.Length()) != once) abort();
      if (sDictionary->CategoriesForURL(once.data(), once.size()) != r) abort();
    }
  }
  return 0;
}
