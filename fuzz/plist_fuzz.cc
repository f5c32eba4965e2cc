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

namespace {

struct Size {
  size_t depth = 0, nodes = 0;
};

// The parsed tree's size, counted as the bounds count (keys are nodes).
// Recursion is safe: the bounds admitted at most kMaxDepth levels.
void Count(plist_t node, size_t depth, Size* size) {
  size->nodes++;
  plist_type type = plist_get_node_type(node);
  if (type == PLIST_ARRAY || type == PLIST_DICT) size->depth = std::max(size->depth, depth + 1);
  if (type == PLIST_ARRAY) {
    for (uint32_t i = 0; i < plist_array_get_size(node); i++) Count(plist_array_get_item(node, i), depth + 1, size);
  } else if (type == PLIST_DICT) {
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(node, &iter);
    for (;;) {
      char* key = nullptr;
      plist_t value = nullptr;
      plist_dict_next_item(node, iter, &key, &value);
      if (!key) break;
      free(key);
      size->nodes++;
      Count(value, depth + 1, size);
    }
    free(iter);
  }
}

void Check(const std::string& document) {
  platform::PlistBounds::Measure measure = platform::PlistBounds::Check(document.data(), document.size());
  platform::Plist parsed = platform::ParsePlist(document.data(), document.size());
  if (!parsed) return;
  if (measure.verdict != platform::PlistBounds::Verdict::kWithin) abort();  // parsed beyond the bounds
  Size size;
  Count(parsed.get(), 0, &size);
  if (size.depth > measure.depth || size.nodes > measure.nodes) abort();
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
