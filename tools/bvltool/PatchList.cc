// bvltool patch LIST PATCH...: applies patch files (oldest first) to a list
// file in place, through the same merge, rewrite and swap as the updater.

#include <cstdio>
#include <fstream>

#include "Commands.h"
#include "bvl/URLList.h"
#include "bvl/update/Apply.h"
#include "bvl/update/Patch.h"

namespace bvltool {

int PatchCommand(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: bvltool patch LIST PATCH...\n");
    return 2;
  }
  RouteLog(false);
  try {
    auto list = CXX::Ref<bvl::URLList>::Adopt(bvl::URLList::WithPath(argv[1], 0, 0));
    auto patch = CXX::Ref<bvl::update::Patch>::Adopt(bvl::update::Patch::Create());
    for (int i = 2; i < argc; ++i) {
      std::ifstream in(argv[i], std::ios::binary);
      if (!in) {
        Fail("cannot open %s", argv[i]);
        return 1;
      }
      try {
        patch->AddFile(in);
      } catch (const std::ios_base::failure&) {
        Fail("%s: patch file ends early", argv[i]);
        return 1;
      }
    }
    if (patch->Type() != 0 && patch->Type() != list->Type()) {
      Fail("patches are for list type %u, %s is of type %u", patch->Type(), argv[1], list->Type());
      return 1;
    }
    bvl::update::ApplyPatch(*list, *patch);
    printf("%s: %u domains, date %s\n", argv[1], list->DomainCount(), FormatDate(list->Date()).c_str());
  } catch (const std::exception& e) {
    Fail("%s", e.what());
    return 1;
  }
  return 0;
}

}  // namespace bvltool
