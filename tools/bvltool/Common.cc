#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "Commands.h"
#include "bvl/BvlDigest.h"
#include "platform/Log.h"

namespace bvltool {

void Fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  fputs("bvltool: ", stderr);
  vfprintf(stderr, format, args);
  fputc('\n', stderr);
  va_end(args);
}

void RouteLog(bool toStderr) {
  if (toStderr)
    platform::SetLogSink([](platform::LogLevel, const std::string& line) { fprintf(stderr, "%s\n", line.c_str()); });
  else
    platform::SetLogSink([](platform::LogLevel, const std::string&) {});
}

static int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool KeyOf(const std::string& text, uint8_t key[10]) {
  if (text.rfind("key:", 0) == 0) {
    if (text.size() != 4 + 20) return false;
    for (size_t i = 0; i < 10; ++i) {
      int hi = HexDigit(text[4 + 2 * i]), lo = HexDigit(text[5 + 2 * i]);
      if (hi < 0 || lo < 0) return false;
      key[i] = uint8_t(hi << 4 | lo);
    }
    return true;
  }
  bvl::Sha1 d = bvl::Sha1::Of(text.data(), text.size());
  memcpy(key, d.bytes, 10);
  return true;
}

std::string Hex(const uint8_t* bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[bytes[i] >> 4];
    s += kDigits[bytes[i] & 15];
  }
  return s;
}

bool ParseDate(const std::string& text, double& seconds) {
  char* end = nullptr;
  double value = strtod(text.c_str(), &end);
  if (end && *end == '\0' && !text.empty() && text.find('-', 1) == std::string::npos) {
    seconds = value;
    return true;
  }
  struct tm tm = {};
  const char* rest = strptime(text.c_str(), "%Y-%m-%d", &tm);
  if (!rest) return false;
  if (*rest == 'T' || *rest == ' ') {
    rest = strptime(rest + 1, "%H:%M:%S", &tm);
    if (!rest) return false;
  }
  if (*rest == 'Z') ++rest;
  if (*rest != '\0') return false;
  seconds = double(timegm(&tm));
  return true;
}

std::string FormatDate(double seconds) {
  time_t t = time_t(seconds);
  struct tm tm;
  char buffer[64];
  if (!gmtime_r(&t, &tm) || !strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm)) return "?";
  return buffer;
}

}  // namespace bvltool
