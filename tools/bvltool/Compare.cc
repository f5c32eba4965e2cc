// bvltool compare A B: whether two lists give the same answer for every
// key. Records may lie in any order; the dates may differ. Exit status 0
// the same answers, 1 different (the first differences by domain key on
// standard output), 2 a list that cannot be read.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Commands.h"
#include "bvl/Dictionary.h"

namespace bvltool {
namespace {

using bvl::BvlEntry;
using bvl::Dictionary;

const char kUsage[] = "usage: bvltool compare A.bvl B.bvl";
// Limits the lines printed, not the comparison: all differences are collected first, so the
// remainder can be counted.
constexpr size_t kShown = 20;

// What a part answers with: its two words and its paths by key.
std::string PartText(const BvlEntry& part) {
  // The returned text is what Differences compares, so anything that should count as a different
  // answer must show up in it. An absent part gets its own word and differs from a present part
  // without categories.
  if (!part.IsPresent()) return "absent";
  auto category = [](const bvl::BvlFlags& f) {
    return f.HasCategory() ? std::to_string(f.category) : std::string("none");
  };
  const bvl::BvlFlags first = part.FirstFlags(), second = part.SecondFlags();
  std::string s = "http=" + category(first) + (first.subdomain ? " nosub" : "") + " https=" + category(second) +
                  (second.subdomain ? " https-nosub" : "");
  // Sorting by key makes the order of paths within a record irrelevant. If a key occurs twice, the
  // later path replaces the earlier one.
  std::map<std::string, uint32_t> paths;
  for (uint16_t i = 0; i < part.PathCount(); ++i) {
    const bvl::BvlPath& p = part.Paths()[i];
    paths[Hex(p.key, 10)] = p.Word() & bvl::BvlPath::kKnownBits;
  }
  for (const auto& [key, word] : paths) {
    const uint16_t c = uint16_t(word & bvl::kCategoryMask);
    // The fragment bit is tested first, so a path with both bits set is shown as a fragment.
    const char* kind = (word & bvl::BvlPath::kFragment) ? " fragment "
                       : (word & bvl::BvlPath::kQuery)  ? " query "
                                                        : " plain ";
    s += " path " + key + kind +
         (c == bvl::kCategoryNone ? "none" : std::to_string(c)) + (word & bvl::BvlPath::kSubPaths ? " sub" : "") +
         (word & bvl::BvlPath::kWWW ? " www" : "");
  }
  return s;
}

// Differences of the records of "from" against "to", by key.
void Differences(const Dictionary& from, const Dictionary& to, const char* fromName, const char* toName,
                 bool bothWays, std::map<std::string, std::string>& out) {
  // Walks the records of "from" and looks each one up in "to", so records that only "to" has go
  // unseen. CompareCommand therefore calls this a second time with the lists swapped.
  from.ForEachRecord([&](const Dictionary::Record& r) {
    const Dictionary::Parts other = to.LookupDomain(r.Key());
    const std::string key = Hex(r.key, 10);
    if (!other.domain.IsPresent()) {
      out[key] = std::string("only in ") + fromName;
      return;
    }
    // In the swapped call, records found in both lists were already compared by the first call;
    // only the missing ones are still to be reported.
    if (!bothWays) return;
    for (const auto& [name, mine, theirs] :
         {std::make_tuple("domain", &r.domain, &other.domain), std::make_tuple("www", &r.www, &other.www)}) {
      const std::string a = PartText(*mine), b = PartText(*theirs);
      if (a != b) {
        // Differences in both parts share one entry, joined by "; ", so a record counts once
        // however many of its parts differ.
        out[key] += std::string(out[key].empty() ? "" : "; ") + name + ": " + a + " in " + fromName + ", " + b +
                    " in " + toName;
      }
    }
  });
}

}  // namespace

int CompareCommand(int argc, char** argv) {
  std::vector<const char*> paths;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) return printf("%s\n", kUsage), 0;
    // A lone "-" has no second character and is taken as a file name.
    if (argv[i][0] == '-' && argv[i][1]) return Fail("unknown option %s\n%s", Quote(argv[i]).c_str(), kUsage), 2;
    paths.push_back(argv[i]);
  }
  if (paths.size() != 2) return Fail("%s", kUsage), 2;
  RouteLog(false);
  CXX::Ref<Dictionary> lists[2];
  for (int i = 0; i < 2; ++i) {
    Dictionary* d = OpenList(paths[i]);
    // OpenList has already printed the reason. The status is 2 because 1 would claim that the
    // lists were read and differ.
    if (!d) return 2;
    lists[i] = CXX::Ref<Dictionary>::Adopt(d);
  }
  const std::string a = Quote(paths[0]), b = Quote(paths[1]);
  std::map<std::string, std::string> differences;
  // Damage may surface only while records are walked or looked up. Nothing has been printed to
  // standard output by then, so a partial result is never shown.
  try {
    Differences(*lists[0], *lists[1], a.c_str(), b.c_str(), true, differences);
    Differences(*lists[1], *lists[0], b.c_str(), a.c_str(), false, differences);
  } catch (const std::exception& e) {
    return Fail("damaged list: %s", e.what()), 2;
  }
  bool same = differences.empty();
  // Lists of different types count as different even when all their records agree.
  if (lists[0]->Type() != lists[1]->Type()) {
    printf("list types differ: %u in %s, %u in %s\n", lists[0]->Type(), a.c_str(), lists[1]->Type(), b.c_str());
    same = false;
  }
  size_t shown = 0;
  for (const auto& [key, what] : differences) {
    // With 25 differences, 20 are printed, the 21st ends the loop, and the line after it reports 5
    // more.
    if (shown++ == kShown) break;
    printf("record %s: %s\n", key.c_str(), what.c_str());
  }
  if (differences.size() > kShown) printf("... and %zu more records differ\n", differences.size() - kShown);
  if (same) printf("same answers: %u records\n", lists[0]->DomainCount());
  return same ? 0 : 1;
}

}  // namespace bvltool
