// Any bytes as an ELF image: the embedded information reader must answer
// a dictionary or nothing, never crash or read outside the image. An input
// that starts with 'G' instead drives the generator (fuzz/PlistGenerator.h):
// an ELF file whose information section holds a deep, wide or large list,
// with a header field damaged now and then.
#include <cstddef>
#include <cstdint>
#include <string>

#include "PlistGenerator.h"
#include "platform/EmbeddedInfo.h"

namespace {

void Read(const uint8_t* data, size_t size) {
  platform::Plist info = platform::EmbeddedInfoDictionaryInImage(data, size);
  if (info && !platform::IsDict(info.get())) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0 && data[0] == 'G') {
    fuzzgen::FuzzBytes in(data + 1, size - 1);
    std::string image = fuzzgen::ElfWithPlist(in);
    Read(reinterpret_cast<const uint8_t*>(image.data()), image.size());
  } else {
    Read(data, size);
  }
  return 0;
}
