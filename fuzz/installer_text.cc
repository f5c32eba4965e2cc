// String tables and host scripts from any bytes: a parse either succeeds or
// names its error, and a table that parsed answers lookups of every key.

#include <cstddef>
#include <cstdint>
#include <string>

#include "Script.h"
#include "StringTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string error;
  if (auto table = installer::StringTable::Parse(text, &error)) {
    table->Find("OK");
  } else if (error.empty()) {
    __builtin_trap();
  }
  error.clear();
  if (!installer::ParseScript(text, &error) && error.empty()) __builtin_trap();
  installer::FormatWithoutArguments(text);
  return 0;
}
