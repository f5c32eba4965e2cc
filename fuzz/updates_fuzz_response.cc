// The update response reader fed arbitrary bytes in arbitrary pieces: the
// first two bytes seed the piece sizes, the rest is the response body.
// Whole-file bodies go to temporary files beside a list in a scratch
// folder; they must all be gone when the request's state is released.

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "bvl/URLList.h"
#include "bvl/update/Updater.h"

namespace {

// Under $TMPDIR (the fuzz script's scratch folder), removed at exit: each
// input leaves it empty, so rmdir is enough.
const std::string& Folder() {
  static std::string folder = [] {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/fuzz-response-XXXXXX";
    if (!mkdtemp(tmpl.data())) abort();
    atexit([] { rmdir(Folder().c_str()); });
    return tmpl;
  }();
  return folder;
}

size_t Entries(const std::string& dir) {
  size_t n = 0;
  DIR* d = opendir(dir.c_str());
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  uint32_t seed = uint32_t(data[0]) << 8 | data[1];
  data += 2;
  size -= 2;
  static bvl::URLList* list = bvl::URLList::WithPath((Folder() + "/list.bvlf").c_str(), 0, 1);
  auto updater = CXX::Ref<bvl::update::Updater>::Adopt(bvl::update::Updater::WithURLList(*list));
  {
    bvl::update::Updater::WebRequestContext context;
    context.updater = updater.get();
    updater->BeginResponse();
    const char* p = reinterpret_cast<const char*>(data);
    size_t left = size;
    while (left > 0) {
      seed = seed * 1103515245u + 12345u;
      size_t piece = seed % 7 == 0 ? left : 1 + (seed >> 16) % 64;
      if (piece > left) piece = left;
      size_t taken;
      try {
        taken = context.Read(p, piece);
      } catch (const std::exception&) {
        break;  // a patch file refused by Patch::AddFile
      }
      if (taken != piece) break;
      p += piece;
      left -= piece;
    }
  }
  if (Entries(Folder()) != 0) abort();
  return 0;
}
