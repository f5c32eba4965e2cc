// Arbitrary bytes read as a source list in each line format: the reader
// refuses or takes every line, never crashes, and every key text it keeps
// is already in the form it brings entries to (taken again, it stays).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "EntryForms.h"
#include "ListSource.h"
#include "SourceFormats.h"
#include "platform/Log.h"

namespace {

FILE* sNowhere;

bvltool::PathKind KindOf(const bvl::BvlPath::Flags& flags) {
  if (flags.kind == bvl::BvlPath::Flags::kQueryKind) return bvltool::PathKind::kQuery;
  if (flags.kind == bvl::BvlPath::Flags::kFragmentKind) return bvltool::PathKind::kFragment;
  return bvltool::PathKind::kPlain;
}

bool IsKey(const std::string& text) { return text.compare(0, 4, "key:") == 0; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::SetLogSink([](platform::LogLevel, const std::string&) {});
  sNowhere = fopen("/dev/null", "w");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  using namespace bvltool;
  FormatOptions options;
  const SourceFormat formats[] = {SourceFormat::kSource, SourceFormat::kHosts, SourceFormat::kDomains};
  options.format = formats[data[0] % 3];
  ListSource list((data[0] & 4) != 0);
  list.SetReport(sNowhere, false);
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  FILE* in = fmemopen(text.data(), text.size() + 1, "r");  // +1: fmemopen refuses size 0
  if (!in) abort();
  ReadSourceStream(in, "fuzz", options, list);
  fclose(in);
  list.Finish();
  for (const SourceRecord& r : list.Records()) {
    EntryHost again;
    std::string why, path;
    if (!IsKey(r.name)) {
      if (!CanonicalEntryHost(r.name, again, why)) abort();
      if ((again.www ? "www." + again.text : again.text) != r.name) abort();
    }
    for (const SourcePath& p : r.paths) {
      if (IsKey(p.text)) continue;
      if (!CanonicalEntryPath(KindOf(p.flags), p.text, path, why) || path != p.text) abort();
    }
  }
  return 0;
}
