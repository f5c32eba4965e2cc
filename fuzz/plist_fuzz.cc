// Property lists of every hostile shape (fuzz/PlistGenerator.h) and raw
// bytes, chosen by the first byte:
//   'X'  the rest drives the generator of XML lists;
//   'B'  the rest drives the generator of binary lists;
//   anything else: the whole input as the document.
// What the bounds admit, libplist may parse; whatever tree it builds must be
// no deeper and no larger than the bounds measured.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "PlistGenerator.h"
#include "platform/PlistBounds.h"
#include "platform/PropertyList.h"
#include "platform/testing/PlistShape.h"

namespace {

void Check(const std::string& document) {
  platform::PlistBounds::Measure measure = platform::PlistBounds::Check(document.data(), document.size());
  platform::Plist parsed = platform::ParsePlist(document.data(), document.size());
  if (!parsed) return;
  if (measure.verdict != platform::PlistBounds::Verdict::kWithin) abort();  // parsed beyond the bounds
  const bvtesting::PlistShape shape = bvtesting::ShapeOf(parsed.get());
  if (shape.depth > measure.depth || shape.nodes > measure.nodes) abort();
  (void)platform::PlistToXml(parsed.get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0 && (data[0] == 'X' || data[0] == 'B')) {
    fuzzgen::FuzzBytes in(data + 1, size - 1);
    Check(data[0] == 'X' ? fuzzgen::XmlPlist(in) : fuzzgen::BinaryPlist(in));
  } else {
    Check(std::string(reinterpret_cast<const char*>(data), size));
  }
  return 0;
}
