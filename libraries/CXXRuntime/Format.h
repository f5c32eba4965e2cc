#pragma once
// printf-style formatting into a std::string. When formatting fails or
// yields no characters the result is the empty string.

#include <cstdarg>
#include <string>

namespace CXX {

std::string cxx_strfmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string cxx_vstrfmt(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

}  // namespace CXX
