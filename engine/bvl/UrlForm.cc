#include "bvl/UrlForm.h"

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

// Bytes that uriparser refuses in a host: such a host is handed on as it is,
// and the URL fails to parse with uriparser's own report.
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

}  // namespace

bool UrlForm::Make(const char* url, size_t length) {
  pathUnknown_ = false;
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
      memcpy(form_ + w, host.data(), host.size());
      w += host.size();
    } else {
      return false;
    }
  }

  if (!cut) {
    // Backslashes are slashes up to the query or the fragment.
    bool inPath = special;
    for (size_t k = e; k < n; ++k) {
      char b = c[k];
      if (b == '?' || b == '#') inPath = false;
      form_[w++] = inPath && b == '\\' ? '/' : b;
    }
  }
  data_ = form_;
  length_ = w;
  return true;
}

}  // namespace bvl
