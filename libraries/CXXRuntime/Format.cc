/*
 * Formats through vasprintf, which allocates the text, then copies that into a std::string and
 * frees it.
 */
#include "CXXRuntime/Format.h"

#include <cstdio>
#include <cstdlib>

namespace CXX {

std::string cxx_vstrfmt(const char* format, va_list args) {
  char* text = nullptr;
  int n = vasprintf(&text, format, args);
  if (n <= 0) {
    // After a failure (-1) text is unspecified, so only the zero-length result is freed.
    if (n == 0) std::free(text);
    return std::string();
  }
  std::string result(text, static_cast<size_t>(n));
  std::free(text);
  return result;
}

std::string cxx_strfmt(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string result = cxx_vstrfmt(format, args);
  va_end(args);
  return result;
}

}  // namespace CXX
