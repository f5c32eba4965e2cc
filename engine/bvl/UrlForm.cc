#include "bvl/UrlForm.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "bvl/HostName.h"

namespace bvl {

namespace {

// Input bytes read at most, tabs and line breaks included.
constexpr size_t kMaxRead = 4 * UrlForm::kMaxBytes;

bool IsAlpha(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsSchemeByte(unsigned char c) { return IsAlpha(c) || IsDigit(c) || c == '+' || c == '-' || c == '.'; }
char Lower(unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); }

bool IsSpecial(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
}

// Bytes that uriparser refuses in a host: such a URL is handed on as it is
// (without its controls), and fails to parse with uriparser's own report.
bool HasRefusedByte(std::string_view host) {
  for (unsigned char c : host) {
    if (c <= 0x20 || c >= 0x7F) return true;
    if (strchr("\"<>\\^`{|}[]", c)) return true;
  }
  return false;
}

// A port: digits only, at most 65535 (leading zeros are fine).
bool IsPort(std::string_view digits) {
  unsigned long value = 0;
  for (unsigned char c : digits) {
    if (!IsDigit(c)) return false;
    value = value * 10 + (c - '0');
    if (value > 65535) return false;
  }
  return true;
}

// The bytes of a host in the form already, as a table: the scan over a host
// then has no branch per kind of byte.
struct HostBytes {
  bool of[256] = {};
  constexpr HostBytes() {
    for (int c = 'a'; c <= 'z'; ++c) of[c] = true;
    for (int c = '0'; c <= '9'; ++c) of[c] = true;
    of[int('-')] = of[int('_')] = of[int('.')] = true;
  }
};
constexpr HostBytes kHostBytes;

// Eight bytes at a time: the 0x80 bit of each byte of x that is 0.
constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
constexpr uint64_t kOnes = 0x0101010101010101ull;
uint64_t ZeroBytes(uint64_t x) { return ~(((x & kLow7) + kLow7) | x | kLow7); }
uint64_t Word(const unsigned char* p) {
  uint64_t x;
  memcpy(&x, p, 8);
  return x;
}

// The 0x80 bit of each byte of x (bytes below 0x80) from lo to hi: adding
// 0x80 - lo sets it from lo on, adding 0x7F - hi from past hi on.
uint64_t InRange(uint64_t x, unsigned lo, unsigned hi) {
  return (x + (0x80 - lo) * kOnes) & ~(x + (0x7F - hi) * kOnes) & ~kLow7;
}

// Bytes uriparser refuses after the host (controls, space, '"', '<', '>',
// '[' to '^' with the backslash, '`', '{' to DEL, bytes beyond ASCII) among
// the eight bytes of x.
bool HasOddByte(uint64_t x) {
  const uint64_t y = x & kLow7;
  const uint64_t odd = (x & ~kLow7) | InRange(y, 0, 0x20) | InRange(y, 0x5B, 0x5E) | InRange(y, 0x7B, 0x7F) |
                       ZeroBytes(x ^ ('"' * kOnes)) | ZeroBytes(x ^ ('<' * kOnes)) | ZeroBytes(x ^ ('>' * kOnes)) |
                       ZeroBytes(x ^ ('`' * kOnes));
  return odd != 0;
}
bool IsOddByte(unsigned char c) {
  return c <= 0x20 || c >= 0x7B || (c >= 0x5B && c <= 0x5E) || c == '"' || c == '<' || c == '>' || c == '`';
}

bool IsHex(unsigned char c) { return IsDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

// Whether the '%' at p[k] begins an escape (two hex digits follow).
bool IsEscape(const unsigned char* p, size_t n, size_t k) { return k + 2 < n && IsHex(p[k + 1]) && IsHex(p[k + 2]); }

// Whether the rest of a URL after its host is in the form: no odd byte, no
// '%' that begins no escape, one '#' at most, and
// at most kMaxSegments slashes before the query or fragment. Eight bytes
// at a time.
bool RestInForm(const unsigned char* p, size_t n) {
  size_t slashes = 0, signs = 0, i = 0;
  bool inPath = true;
  for (; i + 8 <= n; i += 8) {
    const uint64_t x = Word(p + i);
    if (HasOddByte(x)) return false;
    for (uint64_t percent = ZeroBytes(x ^ ('%' * kOnes)); percent; percent &= percent - 1)
      if (!IsEscape(p, n, i + size_t(__builtin_ctzll(percent)) / 8)) return false;
    signs += size_t(__builtin_popcountll(ZeroBytes(x ^ ('#' * kOnes))));
    if (!inPath) continue;
    uint64_t slash = ZeroBytes(x ^ ('/' * kOnes));
    const uint64_t stop = ZeroBytes(x ^ ('?' * kOnes)) | ZeroBytes(x ^ ('#' * kOnes));
    if (stop) {
      slash &= (stop & (0 - stop)) - 1;  // the bytes in front of the first stop
      inPath = false;
    }
    slashes += size_t(__builtin_popcountll(slash));
  }
  for (; i < n; ++i) {
    if (IsOddByte(p[i]) || (p[i] == '%' && !IsEscape(p, n, i))) return false;
    if (p[i] == '?' || p[i] == '#') inPath = false;
    slashes += inPath && p[i] == '/';
    signs += p[i] == '#';
  }
  return slashes <= UrlForm::kMaxSegments && signs <= 1;
}

// Whether the URL is in the form already (lower-case scheme and "//", a
// host of lower-case letters, digits, '-', '_' and '.' that does not end in
// a dot or a number, no controls, spaces or backslashes, not too many path
// segments): then it is used as it is, after this one scan.
bool InForm(const char* url, size_t n) {
  const unsigned char* u = reinterpret_cast<const unsigned char*>(url);
  if (n == 0 || n > UrlForm::kMaxBytes || u[0] < 'a' || u[0] > 'z') return false;
  size_t i = 1;
  while (i < n && IsSchemeByte(u[i]) && !(u[i] >= 'A' && u[i] <= 'Z')) ++i;
  if (n - i < 3 || u[i] != ':' || u[i + 1] != '/' || u[i + 2] != '/') return false;
  const size_t h = i + 3;
  size_t e = h;
  while (e < n && kHostBytes.of[u[e]]) ++e;
  if (e < n && u[e] != '/' && u[e] != '?' && u[e] != '#') return false;
  if (e == h || e - h > kMaxHostLength || u[e - 1] == '.' || IsDigit(u[e - 1])) return false;
  size_t labelStart = e;
  while (labelStart > h && u[labelStart - 1] != '.') --labelStart;
  if (u[labelStart] == '0' && labelStart + 1 < e && u[labelStart + 1] == 'x') return false;
  return RestInForm(u + e, n - e);
}

}  // namespace

bool UrlForm::Make(const char* url, size_t length) {
  pathUnknown_ = false;
  if (InForm(url, length)) {
    data_ = url;
    length_ = length;
    return true;
  }
  const unsigned char* p = reinterpret_cast<const unsigned char*>(url);
  const unsigned char* end = p + length;
  size_t budget = kMaxBytes;
  while (p < end && *p <= 0x20 && budget) ++p, --budget;
  if (!budget) return false;
  budget = kMaxBytes;
  while (end > p && end[-1] <= 0x20 && budget) --end, --budget;

  // Tabs and line breaks are dropped wherever they are.
  size_t n = 0;
  bool cut = false;
  for (size_t read = 0; p < end; ++p, ++read) {
    if (read == kMaxRead || n == kMaxBytes) {
      cut = true;
      break;
    }
    if (*p == '\t' || *p == '\n' || *p == '\r') continue;
    clean_[n++] = char(*p);
  }
  const char* c = clean_;
  data_ = clean_;
  length_ = n;
  pathUnknown_ = cut;

  size_t i = 0;
  if (n == 0 || !IsAlpha(c[0])) return true;
  while (i < n && IsSchemeByte(c[i])) ++i;
  if (i == n || c[i] != ':') return true;

  size_t w = 0;
  for (size_t k = 0; k < i; ++k) form_[w++] = Lower(c[k]);
  const bool special = IsSpecial(std::string_view(form_, w));
  form_[w++] = ':';
  size_t a = i + 1;
  if (special) {
    while (a < n && (c[a] == '/' || c[a] == '\\')) ++a;
  } else if (a + 1 < n && c[a] == '/' && c[a + 1] == '/') {
    a += 2;
  } else {
    // No authority: nothing of the form to find.
    memcpy(form_ + w, c + a, n - a);
    data_ = form_;
    length_ = w + n - a;
    return true;
  }
  form_[w++] = '/';
  form_[w++] = '/';

  size_t e = a;
  while (e < n && c[e] != '/' && c[e] != '?' && c[e] != '#' && !(special && c[e] == '\\')) ++e;
  // The host must lie inside the bytes read.
  if (cut && e == n) return false;
  size_t h = a;
  for (size_t k = e; k > a; --k) {
    if (c[k - 1] == '@') {
      h = k;
      break;
    }
  }
  size_t hostEnd = h;
  if (h < e && c[h] == '[') {
    const void* close = memchr(c + h, ']', e - h);
    hostEnd = close ? size_t(static_cast<const char*>(close) - c) + 1 : e;
  } else {
    while (hostEnd < e && c[hostEnd] != ':') ++hostEnd;
  }
  if (hostEnd < e && (c[hostEnd] != ':' || !IsPort(std::string_view(c + hostEnd + 1, e - hostEnd - 1))))
    return false;

  const std::string_view host(c + h, hostEnd - h);
  if (host.empty()) {
    if (special) return false;
  } else {
    char canonical[kMaxHostLength];
    const ptrdiff_t r = CanonicalHost(host, canonical, sizeof canonical);
    if (r != kNoHost) {
      const bool ipv6 = memchr(canonical, ':', size_t(r)) != nullptr;
      if (ipv6) form_[w++] = '[';
      memcpy(form_ + w, canonical, size_t(r));
      w += size_t(r);
      if (ipv6) form_[w++] = ']';
    } else if (HasRefusedByte(host)) {
      return true;  // the URL as it is, for uriparser to refuse
    } else {
      return false;
    }
  }

  if (!cut) {
    // Backslashes are slashes up to the query or the fragment.
    const size_t start = w;
    bool inPath = true, inFragment = false;
    size_t slashes = 0;
    for (size_t k = e; k < n; ++k) {
      char b = c[k];
      if (b == '?' || b == '#') inPath = false;
      if (inPath && special && b == '\\') b = '/';
      slashes += inPath && b == '/';
      // A '%' that begins no escape, and a '#' inside the fragment.
      const bool bare = (b == '%' && !IsEscape(reinterpret_cast<const unsigned char*>(c), n, k)) ||
                        (b == '#' && inFragment);
      inFragment = inFragment || b == '#';
      if (IsOddByte(static_cast<unsigned char>(b)) || bare) {
        // Escaped, as browsers send most of them: the same bytes for the
        // server, in a form uriparser takes.
        static const char kHex[] = "0123456789ABCDEF";
        form_[w++] = '%';
        form_[w++] = kHex[static_cast<unsigned char>(b) >> 4];
        b = kHex[b & 0xF];
      }
      form_[w++] = b;
    }
    if (slashes > kMaxSegments) {
      w = start;
      cut = true;
    }
  }
  pathUnknown_ = cut;
  data_ = form_;
  length_ = w;
  return true;
}

}  // namespace bvl
