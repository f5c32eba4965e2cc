#include "EntryForms.h"

#include <arpa/inet.h>
#include <idn2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bvl/Dictionary.h"

namespace bvltool {
namespace {

constexpr size_t kHostLimit = 253;
// Path key texts are built in a 256-byte buffer by the check.
constexpr size_t kPathTextLimit = 256;

size_t RangeLength(const UriTextRangeA& r) {
  return r.first && r.afterLast > r.first ? size_t(r.afterLast - r.first) : 0;
}

std::string RangeText(const UriTextRangeA& r) { return std::string(r.first ? r.first : "", RangeLength(r)); }

// Parses and normalises a URL as the check does; false when it would be invalid.
bool ParseAsCheck(const std::string& url, bvl::Dictionary::Uri& uri) {
  return bvl::Dictionary::Uri::Parse(url.data(), url.size(), uri) && uri.Normalize();
}

struct UriHolder {
  bvl::Dictionary::Uri uri;
  ~UriHolder() { uri.Free(); }
};

// RFC 5952 text: glibc writes "::a.b.c.d" for any address whose first 96
// bits are zero, where browsers write "::7f00:1".
std::string IPv6Text(const unsigned char bytes[16]) {
  char text[INET6_ADDRSTRLEN];
  bool zeroPrefix = true;
  for (int i = 0; i < 12; ++i) zeroPrefix = zeroPrefix && bytes[i] == 0;
  const unsigned high = unsigned(bytes[12]) << 8 | bytes[13], low = unsigned(bytes[14]) << 8 | bytes[15];
  if (zeroPrefix && high != 0) {
    snprintf(text, sizeof text, "::%x:%x", high, low);
    return text;
  }
  inet_ntop(AF_INET6, bytes, text, sizeof text);
  return text;
}

bool CanonicalIPv6(const std::string& inside, EntryHost& host, std::string& why) {
  if (inside.find('%') != std::string::npos) return why = "a zone index (no URL carries one)", false;
  unsigned char bytes[16];
  if (inet_pton(AF_INET6, inside.c_str(), bytes) != 1) return why = "not an IPv6 address", false;
  host.text = IPv6Text(bytes);
  host.address = true;
  return true;
}

// Characters a URL's registered name may hold that a browser sends as they
// are: letters, digits, "-._~" and the sub-delimiters of RFC 3986.
bool IsHostByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || strchr("-._~!$&'()*+,;=", c) != nullptr;
}

}  // namespace

bool CanonicalEntryHost(const std::string& written, EntryHost& host, std::string& why) {
  host = EntryHost();
  if (written.find("://") != std::string::npos) return why = "a scheme (write the host name alone)", false;
  if (written.find('@') != std::string::npos) return why = "user information (write the host name alone)", false;
  if (written.find_first_of("/?#") != std::string::npos)
    return why = "a path, query or fragment (write them on path lines)", false;
  if (!written.empty() && written[0] == '[') {
    const size_t close = written.find(']');
    if (close == std::string::npos) return why = "not an IPv6 address (no closing ']')", false;
    if (close + 1 < written.size())
      return why = written[close + 1] == ':' ? "a port (a list entry covers every port)" : "text after ']'", false;
    return CanonicalIPv6(written.substr(1, close - 1), host, why);
  }
  const size_t colons = size_t(std::count(written.begin(), written.end(), ':'));
  if (colons == 1) return why = "a port (a list entry covers every port)", false;
  if (colons > 1) return CanonicalIPv6(written, host, why);

  std::string name = written;
  // "*.example.com" and ".example.com": the domain and its subdomains, which
  // every domain entry covers already.
  if (name.compare(0, 2, "*.") == 0) name.erase(0, 2);
  else if (name.size() > 1 && name[0] == '.') name.erase(0, 1);
  // "example.com." names the same host; the check drops that one dot.
  if (name.size() > 1 && name.back() == '.') name.pop_back();
  bool ascii = true;
  for (unsigned char c : name) ascii = ascii && c < 0x80;
  if (ascii) {
    for (char& c : name)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  } else {
    // Browsers look international names up in their ASCII form.
    char* lookup = nullptr;
    int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(name.c_str()), reinterpret_cast<uint8_t**>(&lookup),
                            IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    if (rc != IDN2_OK) return why = std::string("not a valid international name (") + idn2_strerror(rc) + ")", false;
    name = lookup;
    idn2_free(lookup);
  }
  if (name.empty() || name[0] == '.' || name.back() == '.' || name.find("..") != std::string::npos)
    return why = "an empty label", false;
  if (name.size() > kHostLimit) return why = "a host over 253 bytes", false;
  if (name.find('*') != std::string::npos) return why = "a '*' that is not a leading '*.'", false;
  for (unsigned char c : name)
    if (!IsHostByte(c)) return why = "cannot be a host name (it holds a character no URL host has)", false;

  // The check's own parser must read the same host from a URL with it.
  UriHolder parsed;
  if (!ParseAsCheck("http://" + name + "/", parsed.uri) || RangeText(parsed.uri.uri.hostText) != name)
    return why = "cannot be a host name (a URL with it has another host)", false;
  host.address = parsed.uri.IsIPLiteral();
  if (!host.address && name.size() >= 5 && name.compare(0, 4, "www.") == 0 &&
      name.find('.', 4) != std::string::npos) {
    name.erase(0, 4);
    host.www = true;
  }
  host.text = name;
  return true;
}

bool CanonicalEntryPath(PathKind kind, const std::string& written, std::string& text, std::string& why) {
  const size_t query = written.find('?'), fragment = written.find('#');
  switch (kind) {
    case PathKind::kPlain:
      if (query != std::string::npos) return why = "a '?' in a plain path (write a query path)", false;
      if (fragment != std::string::npos) return why = "a '#' in a plain path (write a fragment path)", false;
      break;
    case PathKind::kQuery:
      if (query == std::string::npos) return why = "no '?' (a query path is PATH?QUERY)", false;
      if (fragment != std::string::npos)
        return why = "a fragment in a query path (the check keys the query without it)", false;
      break;
    case PathKind::kFragment:
      if (fragment == std::string::npos) return why = "no '#' (a fragment path is PATH#FRAGMENT)", false;
      if (query != std::string::npos && query < fragment)
        return why = "a query in a fragment path (the check keys the fragment without it)", false;
      break;
  }
  // Browsers send bytes outside ASCII percent-encoded.
  std::string url = "http://host.invalid";
  if (written.empty() || written[0] != '/') url += '/';
  for (unsigned char c : written) {
    if (c >= 0x80) {
      char escape[4];
      snprintf(escape, sizeof escape, "%%%02X", c);
      url += escape;
    } else {
      url += char(c);
    }
  }
  UriHolder parsed;
  if (!ParseAsCheck(url, parsed.uri) || RangeText(parsed.uri.uri.hostText) != "host.invalid")
    return why = "cannot be part of a URL", false;
  // Joined as the check joins: non-empty segments, each leaving a byte free.
  text.clear();
  for (const UriPathSegmentA* seg = parsed.uri.uri.pathHead; seg; seg = seg->next) {
    const size_t n = RangeLength(seg->text);
    if (n == 0) continue;
    if (n + 1 > kPathTextLimit - text.size())
      return why = "the joined path is over 256 bytes (no URL's path key holds it)", false;
    if (!text.empty()) text += '/';
    text.append(seg->text.first, n);
  }
  if (kind == PathKind::kPlain) {
    if (text.empty()) return why = "an empty path (the domain's own category covers its root)", false;
    return true;
  }
  const UriTextRangeA& suffix = kind == PathKind::kQuery ? parsed.uri.uri.query : parsed.uri.uri.fragment;
  if (RangeLength(suffix) == 0) return why = kind == PathKind::kQuery ? "an empty query" : "an empty fragment", false;
  text += kind == PathKind::kQuery ? '?' : '#';
  text += RangeText(suffix);
  if (text.size() > kPathTextLimit) return why = "a path key text over 256 bytes", false;
  return true;
}

}  // namespace bvltool
