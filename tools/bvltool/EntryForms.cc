#include "EntryForms.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bvl/Dictionary.h"
#include "bvl/HostName.h"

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

bool CanonicalIPv6(const std::string& inside, EntryHost& host, std::string& why) {
  if (inside.find('%') != std::string::npos) return why = "a zone index (no URL carries one)", false;
  unsigned char bytes[16];
  if (inet_pton(AF_INET6, inside.c_str(), bytes) != 1) return why = "not an IPv6 address", false;
  // The text the check keys the address by (RFC 5952; an IPv4-mapped
  // address as its IPv4 text).
  char text[bvl::kMaxHostLength];
  const ptrdiff_t length = bvl::CanonicalHost("[" + inside + "]", text, sizeof text);
  if (length == bvl::kNoHost) return why = "not an IPv6 address", false;
  host.text.assign(text, size_t(length));
  host.address = true;
  return true;
}

// A name whose last label is a number is an IPv4 address to a browser
// ("3325256727", "0xC0.0.2.1"); one that is no valid address names no host.
bool EndsInNumber(const std::string& name) {
  const std::string last = name.substr(name.rfind('.') + 1);
  if (last.empty()) return false;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X'))
    return last.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string::npos;
  return last.find_first_not_of("0123456789") == std::string::npos;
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
  if (name.find('*') != std::string::npos) return why = "a '*' that is not a leading '*.'", false;
  bool ascii = true;
  for (unsigned char c : name) {
    if (c >= 0x80) {
      ascii = false;
    } else if (!IsHostByte(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c)) {
      return why = "cannot be a host name (it holds a character no URL host has)", false;
    }
  }
  auto emptyLabel = [](const std::string& n) {
    return n.empty() || n[0] == '.' || n.back() == '.' || n.find("..") != std::string::npos;
  };
  if (emptyLabel(name)) return why = "an empty label", false;
  if (ascii && name.size() > kHostLimit) return why = "a host over 253 bytes", false;
  // The text the check keys the host by: case folded, an international
  // name in its ASCII form, a numeric address in dotted decimal.
  char canonical[bvl::kMaxHostLength];
  const ptrdiff_t length = bvl::CanonicalHost(name, canonical, sizeof canonical);
  if (length == bvl::kNoHost) {
    if (!ascii) return why = "not a valid international name", false;
    if (EndsInNumber(name)) return why = "not an IPv4 address (its last label is a number)", false;
    return why = "cannot be a host name", false;
  }
  name.assign(canonical, size_t(length));
  if (emptyLabel(name)) return why = "an empty label", false;  // dots an international name maps to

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
