// bvltool explain LIST URL [--source FILE]: the key texts one check looks
// up, in lookup order, each with its key and what it found, and the answer
// exactly as "bvltool check" gives it. The texts come from the check itself
// through its trace hook, so they cannot drift from what it derives.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Commands.h"
#include "ListSource.h"
#include "SourceFormats.h"
#include "bvl/CheckTrace.h"
#include "bvl/URLList.h"

namespace bvltool {
namespace {

// Runs one real URL check with an Explainer installed as its trace hook, then prints what the hook
// saw. During the check, Domain and Path are called for the texts looked up, and each call adds a
// finished line to a list. Print writes that list afterwards, between the URL and the answer. The
// first Domain call is special: it marks the host and picks the source record in which later Path
// calls look for line numbers.
const char kUsage[] = "usage: bvltool explain LIST URL [--source FILE]";

std::string Category(const bvl::BvlFlags& f) { return f.HasCategory() ? std::to_string(f.category) : "none"; }

// The https half is shown only for an extended part, while the path count is shown for both kinds.
std::string PartText(const char* name, const bvl::BvlEntry& part) {
  const bvl::BvlFlags first = part.FirstFlags(), second = part.SecondFlags();
  return std::string(name) + " http=" + Category(first) + (first.subdomain ? " nosub" : "") +
         (part.IsExtended() ? " https=" + Category(second) + (second.subdomain ? " https-nosub" : "") : "") +
         " paths=" + std::to_string(part.PathCount());
}

std::string PathText(const bvl::BvlPath& p) {
  const uint32_t w = p.Word();
  // The path word has 32 bits, with the category among the low ones; the kind and the other flags
  // are tested on the full word.
  const uint16_t c = uint16_t(w & bvl::kCategoryMask);
  return std::string("path ") +
         ((w & bvl::BvlPath::kFragment) ? "fragment " : (w & bvl::BvlPath::kQuery) ? "query " : "plain ") +
         (c == bvl::kCategoryNone ? "none" : std::to_string(c)) + ((w & bvl::BvlPath::kSubPaths) ? " sub" : "") +
         ((w & bvl::BvlPath::kWWW) ? " www" : "");
}

class Explainer : public bvl::CheckTrace {
 public:
  // The source may be null, when no --source was given. It is borrowed, and must outlive this
  // object and stay unchanged, as host_ points to one of its records.
  explicit Explainer(const ListSource* source) : source_(source) {}

  void Domain(const char* text, size_t length, const bvl::Dictionary::Parts& found) override {
    uint8_t key[10];
    const std::string t(text, length);
    KeyOf(t, key);
    std::string what = "no record";
    if (found.domain.IsPresent()) {
      what = "record: " + PartText("domain", found.domain);
      if (found.www.IsPresent()) what += "; " + PartText("www", found.www);
    }
    // Looked up even when the list has no record, so a domain that stands in the source but not in
    // the list still shows its line.
    const SourceRecord* r = source_ ? source_->Find(key) : nullptr;
    if (r && r->domainLine.Given()) what += " (" + r->domainLine.Text() + ")";
    else if (r && r->wwwLine.Given()) what += " (" + r->wwwLine.Text() + ")";
    // Must come before Line, which adds to lines_: an empty list is what tells the host from its
    // parents, both here and in the label below.
    if (lines_.empty()) host_ = r;
    Line(lines_.empty() ? "host" : "parent", t, key, what);
  }

  void Path(const char* text, size_t length, const bvl::BvlPath* found) override {
    uint8_t key[10];
    const std::string t(text, length);
    KeyOf(t, key);
    std::string what = found ? PathText(*found) : "no path";
    if (found && host_) {
      // No break after a match: a source may give the same path for the domain and for its www
      // form, and then both places are shown.
      for (const SourcePath& p : host_->paths)
        if (!memcmp(p.key, key, 10)) what += " (" + p.origin.Text() + ")";
    }
    Line("path", t, key, what);
  }

  void Print() const {
    for (const std::string& line : lines_) printf("%s\n", line.c_str());
  }

 private:
  void Line(const char* kind, const std::string& text, const uint8_t key[10], const std::string& what) {
    char line[128];
    // The buffer holds only the short label, padded so the columns line up. The text is appended
    // as a string, so a long URL path is not cut.
    snprintf(line, sizeof line, "%-7s ", kind);
    std::string shown = Quote(text);
    // The length test is needed because resize would cut a longer text down to 30.
    if (shown.size() < 30) shown.resize(30, ' ');
    lines_.push_back(line + shown + "  key " + Hex(key, 10) + "  " + what);
  }

  const ListSource* source_;
  const SourceRecord* host_ = nullptr;
  std::vector<std::string> lines_;
};

}  // namespace

int ExplainCommand(int argc, char** argv) {
  const char* path = nullptr;
  const char* url = nullptr;
  const char* sourcePath = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) return printf("%s\n", kUsage), 0;
    if (!strcmp(argv[i], "--source") && i + 1 < argc) sourcePath = argv[++i];
    else if (argv[i][0] == '-' && argv[i][1]) return Fail("unknown option %s\n%s", Quote(argv[i]).c_str(), kUsage), 2;
    else if (!path) path = argv[i];
    else if (!url) url = argv[i];
    else return Fail("%s", kUsage), 2;
  }
  if (!path || !url) return Fail("%s", kUsage), 2;
  RouteLog(false);
  const std::string name = Quote(path);
  const std::string problem = ListFileProblem(path);
  if (!problem.empty()) return Fail("%s: %s", name.c_str(), problem.c_str()), 1;
  ListSource source(true);
  if (sourcePath && !ReadSource(sourcePath, FormatOptions(), source)) return 1;
  bvl::URLList* opened = nullptr;
  try {
    opened = bvl::URLList::WithPath(path, 0, kBVBaseTypeNone);
  } catch (const std::exception& e) {
    return Fail("%s: %s", name.c_str(), e.what()), 1;
  }
  CXX::Ref<bvl::URLList> list = CXX::Ref<bvl::URLList>::Adopt(opened);
  // Declared after source, so it is destroyed first and its pointers into the source never dangle.
  Explainer explainer(sourcePath ? &source : nullptr);
  uint16_t result;
  // The hook is a shared pointer to a local object, so it has to be cleared once the check is
  // over. A std::exception is caught in between, so the clearing below is reached then too.
  bvl::CheckTrace::current = &explainer;
  try {
    result = list->CheckURL(url, strlen(url));
  } catch (const std::exception& e) {
    fprintf(stderr, "bvltool: %s: damaged record: %s\n", name.c_str(), e.what());
    result = bvl::kResultNotLoaded;  // as check reports it
  }
  bvl::CheckTrace::current = nullptr;
  printf("url:    %s\n", Quote(url).c_str());
  // After a damaged record this still prints the lookups made before the error, which shows how
  // far the check got. The exit status is 0 in that case as well.
  explainer.Print();
  printf("answer: %s\n", ResultText(result).c_str());
  return 0;
}

}  // namespace bvltool
