#include "bvl/HostName.h"

#include <cstdint>
#include <cstring>

#include <idn2.h>

namespace bvl {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes that end a host or have another meaning in a URL.
bool IsForbidden(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return true;
  switch (c) {
    case '#': case '%': case '/': case ':': case '<': case '>': case '?':
    case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Writes the decimal digits of v (< 1000) and returns the bytes written.
size_t WriteDecimal(unsigned v, char* out) {
  char digits[3];
  size_t n = 0;
  do {
    digits[n++] = char('0' + v % 10);
    v /= 10;
  } while (v);
  for (size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  return n;
}

size_t WriteIPv4(uint32_t a, char* out) {
  size_t n = 0;
  for (int shift = 24; shift >= 0; shift -= 8) {
    n += WriteDecimal((a >> shift) & 0xFF, out + n);
    if (shift) out[n++] = '.';
  }
  return n;
}

// One part of an IPv4 address: hex after 0x, octal after a leading 0,
// decimal otherwise; the empty text after "0x" is 0. Values past 32 bits
// saturate (they are refused by the caller).
bool ParseIPv4Number(std::string_view s, uint64_t& value) {
  if (s.empty()) return false;
  unsigned radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  value = 0;
  for (char c : s) {
    int d = HexValue(c);
    if (d < 0 || unsigned(d) >= radix) return false;
    value = value * radix + unsigned(d);
    if (value > 0xFFFFFFFFull) value = 0x100000000ull;
  }
  return true;
}

// Whether the name's last label (after one trailing dot) is a number, which
// makes the name an IPv4 address or nothing.
bool EndsInNumber(std::string_view s) {
  if (!s.empty() && s.back() == '.') {
    if (s.size() == 1) return false;
    s.remove_suffix(1);
  }
  size_t dot = s.rfind('.');
  std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  if (last.empty()) return false;
  bool digits = true;
  for (char c : last) digits = digits && c >= '0' && c <= '9';
  uint64_t ignored;
  return digits || ParseIPv4Number(last, ignored);
}

bool ParseIPv4(std::string_view s, uint32_t& address) {
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  uint64_t parts[4];
  size_t count = 0;
  for (;;) {
    size_t dot = s.find('.');
    if (count == 4) return false;
    if (!ParseIPv4Number(s.substr(0, dot), parts[count++])) return false;
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  for (size_t i = 0; i + 1 < count; ++i)
    if (parts[i] > 255) return false;
  const uint64_t last = parts[count - 1];
  if (last >= (uint64_t(1) << (8 * (5 - count)))) return false;
  uint64_t a = last;
  for (size_t i = 0; i + 1 < count; ++i) a += parts[i] << (8 * (3 - i));
  address = uint32_t(a);
  return true;
}

// The WHATWG IPv6 parser: eight 16-bit pieces.
bool ParseIPv6(std::string_view s, uint16_t (&pieces)[8]) {
  memset(pieces, 0, sizeof pieces);
  const size_t n = s.size();
  size_t p = 0;
  int piece = 0, compress = -1;
  auto at = [&](size_t i) { return i < n ? s[i] : '\0'; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return false;
    p += 2;
    compress = ++piece;
  }
  while (p < n) {
    if (piece == 8) return false;
    if (s[p] == ':') {
      if (compress != -1) return false;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0, length = 0;
    while (length < 4 && HexValue(at(p)) >= 0) {
      value = value * 16 + unsigned(HexValue(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0 || piece > 6) return false;
      p -= length;
      int numbersSeen = 0;
      while (p < n) {
        if (numbersSeen > 0) {
          if (s[p] != '.' || numbersSeen >= 4) return false;
          ++p;
        }
        if (at(p) < '0' || at(p) > '9') return false;
        int part = -1;
        while (at(p) >= '0' && at(p) <= '9') {
          int digit = at(p) - '0';
          if (part == 0) return false;  // no leading zeros
          part = part < 0 ? digit : part * 10 + digit;
          if (part > 255) return false;
          ++p;
        }
        pieces[piece] = uint16_t(pieces[piece] * 0x100 + part);
        ++numbersSeen;
        if (numbersSeen == 2 || numbersSeen == 4) ++piece;
      }
      if (numbersSeen != 4) return false;
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (p == n) return false;
    } else if (p < n) {
      return false;
    }
    pieces[piece++] = uint16_t(value);
  }
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      uint16_t t = pieces[piece];
      pieces[piece] = pieces[compress + swaps - 1];
      pieces[compress + swaps - 1] = t;
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return false;
  }
  return true;
}

// RFC 5952 text, or the IPv4 text of an IPv4-mapped address. At most 39
// bytes.
size_t WriteIPv6(const uint16_t (&pieces)[8], char* out) {
  if (!pieces[0] && !pieces[1] && !pieces[2] && !pieces[3] && !pieces[4] && pieces[5] == 0xFFFF)
    return WriteIPv4(uint32_t(pieces[6]) << 16 | pieces[7], out);
  int bestStart = -1, bestLength = 1;
  for (int i = 0; i < 8;) {
    if (pieces[i]) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && !pieces[j]) ++j;
    if (j - i > bestLength) {
      bestStart = i;
      bestLength = j - i;
    }
    i = j;
  }
  static const char kHex[] = "0123456789abcdef";
  size_t n = 0;
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      out[n++] = ':';
      if (i == 0) out[n++] = ':';
      i += bestLength - 1;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned d = (pieces[i] >> shift) & 0xF;
      if (d || started || shift == 0) {
        out[n++] = kHex[d];
        started = true;
      }
    }
    if (i < 7) out[n++] = ':';
  }
  return n;
}

ptrdiff_t Emit(const char* text, size_t length, char* out, size_t cap) {
  if (length > cap) return kNoHost;
  memcpy(out, text, length);
  return ptrdiff_t(length);
}

ptrdiff_t CanonicalIPv6(std::string_view in, char* out, size_t cap) {
  uint16_t pieces[8];
  if (!ParseIPv6(in, pieces)) return kNoHost;
  char text[40];
  return Emit(text, WriteIPv6(pieces, text), out, cap);
}

// The last steps of a name of ASCII bytes at out: an address when it ends
// in a number, else one trailing dot dropped and the length checked.
ptrdiff_t FinishName(char* out, size_t n, size_t cap) {
  if (n == 0) return kNoHost;  // all of an international name mapped away
  std::string_view name(out, n);
  if (EndsInNumber(name)) {
    uint32_t address;
    if (!ParseIPv4(name, address)) return kNoHost;
    char text[16];
    return Emit(text, WriteIPv4(address, text), out, cap);
  }
  if (n > 1 && out[n - 1] == '.') --n;
  if (n > kMaxHostLength) return kNoHost;
  return ptrdiff_t(n);
}

bool HasNonASCII(std::string_view in) {
  for (size_t i = 0; i < in.size(); ++i) {
    if (static_cast<unsigned char>(in[i]) >= 0x80) return true;
    if (in[i] == '%' && i + 2 < in.size() && HexValue(in[i + 1]) >= 8) return true;
  }
  return false;
}

constexpr ptrdiff_t kNotFullWidth = -2;

// A name whose only characters beyond ASCII are full-width forms of ASCII
// (U+FF01 to U+FF5E) and ideographic full stops (U+3002, U+FF61), which
// UTS 46 maps to the ASCII character and '.': folded here and finished as an
// ASCII name, without the cost of the whole mapping (a name of many
// full-width labels took libidn2 tens of microseconds). kNotFullWidth for
// any other name.
ptrdiff_t FullWidthName(const char* utf8, size_t n, char* out, size_t cap) {
  size_t m = 0;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c >= 0x80) {
      if (i + 2 >= n) return kNotFullWidth;
      const unsigned char b1 = static_cast<unsigned char>(utf8[i + 1]), b2 = static_cast<unsigned char>(utf8[i + 2]);
      if (c == 0xEF && b1 == 0xBC && b2 >= 0x81 && b2 <= 0xBF) c = static_cast<unsigned char>(b2 - 0x60);
      else if (c == 0xEF && b1 == 0xBD && b2 >= 0x80 && b2 <= 0x9E) c = static_cast<unsigned char>(b2 - 0x20);
      else if ((c == 0xE3 && b1 == 0x80 && b2 == 0x82) || (c == 0xEF && b1 == 0xBD && b2 == 0xA1)) c = '.';
      else return kNotFullWidth;
      i += 2;
    }
    if (IsForbidden(c) || m == cap) return kNoHost;
    out[m++] = char(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  }
  return FinishName(out, m, cap);
}

// A name with bytes beyond ASCII (as written or escaped): UTF-8, mapped and
// written in its ASCII form as the URL standard's domain-to-ASCII step does
// (UTS 46, nontransitional, NFC), then finished like any other name.
ptrdiff_t InternationalName(std::string_view in, char* out, size_t cap) {
  // Longer texts cannot become a name of 253 bytes.
  char utf8[4 * kMaxHostLength + 1];
  size_t n = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%') {
      if (i + 2 >= in.size()) return kNoHost;
      int hi = HexValue(in[i + 1]), lo = HexValue(in[i + 2]);
      if (hi < 0 || lo < 0) return kNoHost;
      c = char(hi * 16 + lo);
      i += 2;
    }
    if (c == '\0' || n + 1 == sizeof utf8) return kNoHost;
    utf8[n++] = c;
  }
  utf8[n] = '\0';
  const ptrdiff_t folded = FullWidthName(utf8, n, out, cap);
  if (folded != kNotFullWidth) return folded;
  char* ascii = nullptr;
  const int rc = idn2_to_ascii_8z(utf8, &ascii, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  ptrdiff_t result = kNoHost;
  if (rc == IDN2_OK) {
    size_t m = 0;
    bool fits = true;
    for (const char* a = ascii; *a && fits; ++a) {
      const unsigned char b = static_cast<unsigned char>(*a);
      fits = !IsForbidden(b) && b < 0x80 && m < cap;
      if (fits) out[m++] = char(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b);
    }
    if (fits) result = FinishName(out, m, cap);
  }
  idn2_free(ascii);
  return result;
}

}  // namespace

ptrdiff_t CanonicalHost(std::string_view in, char* out, size_t cap) {
  if (in.empty()) return kNoHost;
  if (in.front() == '[') {
    if (in.size() < 2 || in.back() != ']') return kNoHost;
    return CanonicalIPv6(in.substr(1, in.size() - 2), out, cap);
  }
  if (in.find(':') != std::string_view::npos) return CanonicalIPv6(in, out, cap);
  if (HasNonASCII(in)) return InternationalName(in, out, cap);

  // Decoded and folded straight into out; no form is longer than the name
  // except an IPv4 address, which FinishName rewrites.
  size_t n = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (c == '%') {
      if (i + 2 >= in.size()) return kNoHost;
      int hi = HexValue(in[i + 1]), lo = HexValue(in[i + 2]);
      if (hi < 0 || lo < 0) return kNoHost;
      c = static_cast<unsigned char>(hi * 16 + lo);
      i += 2;
    }
    if (IsForbidden(c)) return kNoHost;
    if (n == cap) return kNoHost;
    out[n++] = char(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  }
  return FinishName(out, n, cap);
}

}  // namespace bvl
