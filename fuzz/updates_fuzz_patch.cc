// Patch::AddFile on arbitrary bytes. The input is cut into up to three
// patch files at 0xFE 0xFE 0xFE markers; a patch that parses is applied to a
// small fixed list, and the rewritten file must open and read whole.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <istream>
#include <string>

#include "bvl/Dictionary.h"
#include "bvl/ListVerifier.h"
#include "bvl/Writer.h"
#include "bvl/update/Apply.h"
#include "bvl/update/Patch.h"
#include "bvl/update/Updater.h"

namespace {

std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// A list of a few domains, written once.
int BaseList() {
  static int fd = [] {
    int f = memfd_create("base", 0);
    bvl::Writer* w = bvl::Writer::WithFile(f, 1, 3);
    auto pass = [&] {
      for (const char* name : {"a.com", "b.com", "c.com"}) {
        bvl::Sha1 d = bvl::Sha1::Of(name, strlen(name));
        w->StartDomain(d.Digest());
        w->SetDomainFlags(bvl::BvlFlags{0, 0, 5}, bvl::BvlFlags::None());
        bvl::Sha1 p = bvl::Sha1::Of("x", 1);
        w->AddPath(p.Digest(), bvl::BvlPath::Flags::FromWord(0x8007));
        w->EndDomain();
      }
    };
    pass();
    w->FinalizeIndex(1.0);
    pass();
    w->Finalize();
    w->Release();
    return f;
  }();
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* p = reinterpret_cast<const char*>(data);
  const char* end = p + size;
  auto patch = CXX::Ref<bvl::update::Patch>::Adopt(bvl::update::Patch::Create());
  for (int file = 0; file < 3 && p <= end; ++file) {
    const char* cut = static_cast<const char*>(memmem(p, size_t(end - p), "\xFE\xFE\xFE", 3));
    const char* stop = cut ? cut : end;
    bvl::update::memstreambuf buffer(p, size_t(stop - p));
    std::istream in(&buffer);
    try {
      patch->AddFile(in);
    } catch (const std::exception&) {
      return 0;
    }
    if (!cut) break;
    p = cut + 3;
  }
  auto base = CXX::Ref<bvl::Dictionary>::Adopt(bvl::Dictionary::WithPath(ProcPath(BaseList()).c_str()));
  int out = memfd_create("out", 0);
  try {
    base->Update(*patch, out);
  } catch (const CXX::RuntimeError&) {
    // Too many paths for one entry: refused by the writer.
    close(out);
    return 0;
  }
  // Whatever a patch does, the rewritten list opens and reads whole. Only
  // keys crafted into one bucket may make it fail: a chain longer than a
  // list may hold, which the swap then refuses.
  try {
    bvl::ListVerifier::VerifyFile(ProcPath(out).c_str(), 1);
  } catch (const CXX::SystemError& e) {
    if (!strstr(e.what(), "records") || !strstr(e.what(), "holds more than")) abort();
  }
  close(out);
  return 0;
}
