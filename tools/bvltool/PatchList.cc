// bvltool patch LIST PATCH...: applies patch files (oldest first) to a list
// file in place, through the same merge, rewrite and swap as the updater.
// Each patch must start where the one before it ends: the first at the
// list's date, as "diff" records in the patch header.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "Commands.h"
#include "bvl/URLList.h"
#include "bvl/update/Apply.h"
#include "bvl/update/Patch.h"

namespace bvltool {
namespace {

const char kUsage[] = "usage: bvltool patch LIST PATCH...";

// The dates of a patch header: the list it makes (bytes 8-15) and the list
// it was made from (bytes 20-27, 0 when not recorded), in microseconds.
struct PatchDates {
  int64_t date = 0, base = 0;
};

int64_t Get64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return int64_t(v);
}

bool ReadDates(std::ifstream& in, PatchDates& dates) {
  unsigned char header[32];
  if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return false;
  in.seekg(0);
  if (memcmp(header, "bvlp", 4) != 0) return true;  // the patch reader says what is wrong
  dates.date = Get64(header + 8);
  dates.base = Get64(header + 20);
  return true;
}

}  // namespace

int PatchCommand(int argc, char** argv) {
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) return printf("%s\n", kUsage), 0;
    if (argv[i][0] == '-' && argv[i][1]) return Fail("unknown option %s\n%s", Quote(argv[i]).c_str(), kUsage), 2;
    files.push_back(argv[i]);
  }
  if (files.size() < 2) return Fail("%s", kUsage), 2;
  RouteLog(false);
  const std::string listName = Quote(files[0]);
  const std::string problem = ListFileProblem(files[0]);
  if (!problem.empty()) return Fail("%s: %s", listName.c_str(), problem.c_str()), 1;
  try {
    auto list = CXX::Ref<bvl::URLList>::Adopt(bvl::URLList::WithPath(files[0], 0, 0));
    auto patch = CXX::Ref<bvl::update::Patch>::Adopt(bvl::update::Patch::Create());
    int64_t expected = llround(list->Date() * 1000000.0);
    for (size_t i = 1; i < files.size(); ++i) {
      const std::string name = Quote(files[i]);
      std::ifstream in(files[i], std::ios::binary);
      PatchDates dates;
      if (!in) return Fail("%s: cannot open", name.c_str()), 1;
      if (!ReadDates(in, dates)) return Fail("%s: patch file ends early", name.c_str()), 1;
      if (dates.base == 0) {
        // Made without a base date: only the date order can be checked.
        fprintf(stderr, "bvltool: %s: warning: no base date in the patch; only its date order is checked\n",
                name.c_str());
      } else if (dates.base != expected) {
        return Fail("%s: made for the list of %s, but %s is of %s", name.c_str(),
                    FormatDate(double(dates.base) / 1e6).c_str(), i == 1 ? listName.c_str() : "the list before it",
                    FormatDate(double(expected) / 1e6).c_str()),
               1;
      }
      expected = dates.date;
      try {
        patch->AddFile(in);
      } catch (const std::ios_base::failure&) {
        return Fail("%s: patch file ends early", name.c_str()), 1;
      } catch (const std::exception& e) {
        return Fail("%s: %s", name.c_str(), e.what()), 1;
      }
    }
    if (patch->Type() != 0 && patch->Type() != list->Type()) {
      Fail("patches are for list type %u, %s is of type %u", patch->Type(), listName.c_str(), list->Type());
      return 1;
    }
    bvl::update::ApplyPatch(*list, *patch);
    printf("%s: %u domains, date %s\n", listName.c_str(), list->DomainCount(), FormatDate(list->Date()).c_str());
  } catch (const std::exception& e) {
    Fail("%s: %s", listName.c_str(), e.what());
    return 1;
  }
  return 0;
}

}  // namespace bvltool
