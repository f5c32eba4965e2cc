/*
 * Gives the subcommands their common ground: messages on stderr, key and date conversion, text
 * made fit for a terminal, and tests on files before they are opened or overwritten. The functions
 * keep no state of their own; RouteLog alone changes something lasting, the log sink of the
 * platform layer. OpenList shows how the pieces combine: ListFileProblem first, then the engine's
 * own opening, with either failure sent through Quote and Fail.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "Commands.h"
#include "bvl/BvlDigest.h"
#include "bvl/Dictionary.h"
#include "platform/Log.h"

namespace bvltool {

// Prints and returns without ending the process: callers write "return Fail(...), 2" to give the
// status in the same statement. The newline is added here, so formats end without one.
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

// A text that starts with "key:" is read as hex or refused, never hashed. Any other text is hashed
// exactly as given, and the key is the first 10 of the 20 SHA-1 bytes.
bool KeyOf(const std::string& text, uint8_t key[10]) {
  if (text.rfind("key:", 0) == 0) {
    if (text.size() != 4 + 20) return false;
    for (size_t i = 0; i < 10; ++i) {
      int hi = HexDigit(text[4 + 2 * i]), lo = HexDigit(text[5 + 2 * i]);
      // Pairs before the bad one are already stored, so key holds no usable value after false.
      if (hi < 0 || lo < 0) return false;
      key[i] = uint8_t(hi << 4 | lo);
    }
    return true;
  }
  bvl::Sha1 d = bvl::Sha1::Of(text.data(), text.size());
  memcpy(key, d.bytes, 10);
  return true;
}

// Lower-case hex digits sort as their values do, so maps keyed by this text run in the byte order
// of the keys.
std::string Hex(const uint8_t* bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[bytes[i] >> 4];
    s += kDigits[bytes[i] & 15];
  }
  return s;
}

namespace {

// Digits only, at least one; false past max.
bool ParseDigits(const char*& p, size_t count, long long& value) {
  // The terminating NUL fails the digit test, so a text that is too short ends the loop before p
  // can pass its end.
  value = 0;
  for (size_t i = 0; i < count; ++i, ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
  }
  return true;
}

// The latest date a list may carry: the end of year 9999.
constexpr long long kLastSecond = 253402300799LL;

}  // namespace

bool ParseDate(const std::string& text, double& seconds) {
  if (text.empty() || text.size() > 40) return false;
  const char* p = text.c_str();
  // A dash anywhere chooses the calendar form, so "-5" fails there at its first character.
  if (text.find('-') == std::string::npos) {
    // SECONDS[.FRACTION]: plain decimal digits, so no sign, exponent, nan or inf.
    long long whole = 0;
    size_t digits = strspn(p, "0123456789");
    if (digits == 0 || digits > 12 || !ParseDigits(p, digits, whole)) return false;
    double fraction = 0;
    if (*p == '.') {
      size_t n = strspn(p + 1, "0123456789");
      if (n == 0 || n > 6) return false;
      // strtod starts at the dot: "1700000000.25" gives whole 1700000000 and fraction 0.25.
      fraction = strtod(p, nullptr);
      p += 1 + n;
    }
    if (*p != '\0' || whole > kLastSecond) return false;
    seconds = double(whole) + fraction;
    return true;
  }
  // YYYY-MM-DD[(T| )HH:MM:SS][Z], a real calendar date in UTC.
  long long year, month, day, hour = 0, minute = 0, second = 0;
  if (!ParseDigits(p, 4, year) || *p++ != '-' || !ParseDigits(p, 2, month) || *p++ != '-' ||
      !ParseDigits(p, 2, day))
    return false;
  if (*p == 'T' || *p == ' ') {
    ++p;
    if (!ParseDigits(p, 2, hour) || *p++ != ':' || !ParseDigits(p, 2, minute) || *p++ != ':' ||
        !ParseDigits(p, 2, second))
      return false;
  }
  if (*p == 'Z') ++p;
  if (*p != '\0' || year < 1970) return false;
  struct tm tm = {};
  tm.tm_year = int(year - 1900);
  tm.tm_mon = int(month - 1);
  tm.tm_mday = int(day);
  tm.tm_hour = int(hour);
  tm.tm_min = int(minute);
  tm.tm_sec = int(second);
  const time_t t = timegm(&tm);
  // timegm carries 2024-02-30 into March: a date that does not come back
  // unchanged does not exist.
  struct tm back;
  // The same comparison refuses month 13, hour 24 and second 60, which have no range check of
  // their own.
  if (!gmtime_r(&t, &back) || back.tm_year != year - 1900 || back.tm_mon != month - 1 ||
      back.tm_mday != day || back.tm_hour != hour || back.tm_min != minute || back.tm_sec != second)
    return false;
  seconds = double(t);
  return true;
}

std::string Quote(const std::string& text) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t length = 0;  // of a well-formed UTF-8 sequence starting here
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      length = 1;
    } else if (c >= 0xC2 && c <= 0xF4) {
      // The lead byte gives the length: 0xC3 wants 2 bytes, 0xE2 wants 3, 0xF0 wants 4. A sequence
      // cut off by the end of the text keeps length 0.
      const size_t want = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      if (i + want <= n) {
        length = want;
        for (size_t k = 1; k < want; ++k)
          if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) length = 0;
        const unsigned char c1 = static_cast<unsigned char>(text[i + 1]);
        // Overlong forms, surrogates, code points past U+10FFFF, and the C1
        // controls U+0080-U+009F, which some terminals obey.
        if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0) || (c == 0xF0 && c1 < 0x90) ||
            (c == 0xF4 && c1 >= 0x90) || (c == 0xC2 && c1 < 0xA0))
          length = 0;
      }
    }
    // Only one byte is escaped and the scan resumes at the next: 0xE2 followed by "ab" becomes
    // \xE2ab, with the letters kept. A backslash in the text comes here too, so a \x in the result
    // is always an escape.
    if (length == 0) {
      out += "\\x";
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
      ++i;
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
  return out;
}

std::string ListFileProblem(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0) return strerror(errno);
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (st.st_size == 0) return "empty file";
  return "";
}

// Device and inode identify a file, so another spelling of the same path is caught. An output that
// does not exist yet gives false.
bool OverwritesInput(const char* input, const char* output, bool byRename) {
  struct stat in, out;
  if (stat(input, &in) != 0 || (byRename ? lstat(output, &out) : stat(output, &out)) != 0) return false;
  return in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

bvl::Dictionary* OpenList(const char* path) {
  const std::string problem = ListFileProblem(path);
  if (!problem.empty()) return Fail("%s: %s", Quote(path).c_str(), problem.c_str()), nullptr;
  try {
    return bvl::Dictionary::WithPath(path);
  } catch (const std::exception& e) {
    Fail("%s: %s", Quote(path).c_str(), e.what());
    return nullptr;
  }
}

// Fractions of a second are dropped; "?" is returned when the time cannot be broken down or
// formatted.
std::string FormatDate(double seconds) {
  time_t t = time_t(seconds);
  struct tm tm;
  char buffer[64];
  if (!gmtime_r(&t, &tm) || !strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm)) return "?";
  return buffer;
}

}  // namespace bvltool
