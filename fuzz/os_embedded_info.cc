// Any bytes as an ELF image: the embedded information reader must answer
// a dictionary or nothing, never crash or read outside the image.
#include <cstddef>
#include <cstdint>

#include "platform/EmbeddedInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::Plist info = platform::EmbeddedInfoDictionaryInImage(data, size);
  if (info && !platform::IsDict(info.get())) __builtin_trap();
  return 0;
}
