// The check of one URL against a dictionary: key texts from the parsed URL
// and the order in which they are looked up.

#include <cstring>

#include "bvl/CheckTrace.h"
#include "bvl/Dictionary.h"
#include "bvl/HostName.h"
#include "bvl/UrlForm.h"
#include "platform/Log.h"

namespace bvl {

namespace {

// Key texts are built here; 256 bytes hold the longest joined path.
constexpr size_t kTextSize = 256;

struct TextBuffer {
  char bytes[kTextSize];
};

const void* LastByte(const char* s, int c, size_t n) { return n ? memrchr(s, c, n) : nullptr; }

size_t RangeLength(const UriTextRangeA& r) { return r.first && r.afterLast > r.first ? size_t(r.afterLast - r.first) : 0; }

// Walks try every text that fits one digest block and, of the longer ones,
// those of at most kWalkDepth segments (labels for parent domains): the
// work of a check stays bounded, and as the shortest texts are always tried,
// a deeper path or host never hides a listed entry from them.
constexpr size_t kOneBlock = 55;
constexpr size_t kWalkDepth = 8;

// Parents whose keys are hashed before the first lookup.
constexpr size_t kPrefetchedParents = 3;

bool WalkTries(size_t length, size_t depth) { return length <= kOneBlock || depth <= kWalkDepth; }

size_t CountByte(const char* s, char c, size_t n) {
  size_t count = 0;
  for (size_t i = 0; i < n; ++i) count += s[i] == c;
  return count;
}

struct JoinedPath {
  size_t length = 0;
  // False when a segment did not fit: the text holds the segments before
  // it, a proper prefix of the path that only a prefix walk may use.
  bool complete = true;
};

// Joins the non-empty path segments with '/' while they fit.
JoinedPath JoinPath(const UriUriA& uri, TextBuffer& buf) {
  JoinedPath path;
  for (const UriPathSegmentA* seg = uri.pathHead; seg; seg = seg->next) {
    size_t n = RangeLength(seg->text);
    if (n == 0) continue;
    // A segment fits when it leaves one byte free: the '/' in front of it,
    // or for the first segment the room for a later separator.
    size_t free = kTextSize - path.length;
    if (n + 1 > free) {  // also when the buffer is full (free 0)
      path.complete = false;
      return path;
    }
    if (path.length > 0) buf.bytes[path.length++] = '/';
    memcpy(buf.bytes + path.length, seg->text.first, n);
    path.length += n;
  }
  return path;
}

// The part's word for the URL: word A for http (or when forced), word B for
// https when the part has one.
bool WordFor(const Dictionary::Uri& uri, const BvlEntry& part, bool forceHTTP, uint16_t& word) {
  if (!part.IsPresent()) return false;
  if (!uri.https || forceHTTP) {
    word = part.WordA();
    return true;
  }
  if (!part.IsExtended()) return false;
  word = part.WordB();
  return true;
}

// An exact path key: any category but none counts.
bool ExactMatch(const BvlEntry& part, Sha1Prefixes& digests, size_t length, uint16_t& result) {
  const BvlPath* path = part.LookupPath(digests.Of(length).Digest());
  if (CheckTrace* trace = CheckTrace::current) trace->Path(digests.Text(), length, path);
  if (!path || path->Category() == kCategoryNone) return false;
  result = Listed(path->Category());
  return true;
}

// A shorter text of a walk: only records meant for sub-paths count.
bool SubPathMatch(const BvlEntry& part, Sha1Prefixes& digests, size_t length, uint16_t& result) {
  const BvlPath* path = part.LookupPath(digests.Of(length).Digest());
  if (CheckTrace* trace = CheckTrace::current) trace->Path(digests.Text(), length, path);
  if (!path || !path->AppliesToSubPaths() || path->Category() == kCategoryNone) return false;
  result = Listed(path->Category());
  return true;
}

// The fragment or query stage. The text is joined path, separator, suffix;
// when it fits in the buffer (a text of exactly 256 bytes is looked up) it
// is an exact key. One that does not fit still has the walk texts inside
// its first 256 bytes: a listed prefix covers everything below it.
bool SuffixStage(const BvlEntry& part, TextBuffer& buf, size_t joined, char separator, const UriTextRangeA& suffix,
                 bool walk, uint16_t& result) {
  size_t n = RangeLength(suffix);
  if (n == 0 || joined + 1 > kTextSize) return false;
  const bool fits = joined + 1 + n <= kTextSize;
  if (!fits && !walk) return false;
  if (!fits) n = kTextSize - joined - 1;
  buf.bytes[joined] = separator;
  memcpy(buf.bytes + joined + 1, suffix.first, n);
  size_t length = joined + 1 + n;
  Sha1Prefixes digests(buf.bytes);
  if (fits && ExactMatch(part, digests, length, result)) return true;
  if (!walk) return false;
  // Cut at the last '/' while it lies inside the fragment or query.
  size_t depth = CountByte(buf.bytes + joined, '/', length - joined) + 1;
  for (;;) {
    const char* slash = static_cast<const char*>(LastByte(buf.bytes, '/', length));
    if (!slash || size_t(slash - buf.bytes) <= joined) return false;
    length = size_t(slash - buf.bytes);
    --depth;
    if (WalkTries(length, depth) && SubPathMatch(part, digests, length, result)) return true;
  }
}

// The plain walk over a text of whole segments: the text itself when it is
// a proper prefix of the path, then each cut at its last '/'; texts keep two
// bytes at least.
bool PlainWalk(const BvlEntry& part, const TextBuffer& buf, Sha1Prefixes& digests, size_t length, bool withText,
               uint16_t& result) {
  if (length < 2) return false;
  size_t depth = CountByte(buf.bytes, '/', length) + 1;
  if (withText && WalkTries(length, depth) && SubPathMatch(part, digests, length, result)) return true;
  for (;;) {
    const char* slash = static_cast<const char*>(LastByte(buf.bytes, '/', length));
    if (!slash) return false;
    size_t kept = size_t(slash - buf.bytes);
    if (kept < 2) return false;
    length = kept;
    --depth;
    if (WalkTries(length, depth) && SubPathMatch(part, digests, length, result)) return true;
  }
}

bool PlainStage(const BvlEntry& part, const TextBuffer& buf, size_t joined, bool walk, uint16_t& result) {
  if (joined == 0) return false;
  Sha1Prefixes digests(buf.bytes);
  if (ExactMatch(part, digests, joined, result)) return true;
  return walk && PlainWalk(part, buf, digests, joined, false, result);
}

// The log line of a URL that cannot be checked; of a long URL, the bytes a
// check reads.
void LogInvalid(const char* url, size_t length) {
  const size_t shown = length < UrlForm::kMaxBytes ? length : UrlForm::kMaxBytes;
  platform::LogError("Trying to check invalid URL: %.*s%s", int(shown), url, shown < length ? "..." : "");
}

// Releases the parsed URL on every way out of a check.
struct UriHolder {
  Dictionary::Uri& uri;
  ~UriHolder() { uri.Free(); }
};

}  // namespace

bool Dictionary::Uri::Parse(const char* url, size_t length, Uri& uri) {
  // uriparser leaves the structure untouched on some early failures.
  memset(&uri.uri, 0, sizeof uri.uri);
  uri.https = false;
  uri.pathUnknown = false;
  const char* errorPos = nullptr;
  int rc = uriParseSingleUriExMmA(&uri.uri, url, url + length, &errorPos, uri.arena.Manager());
  if (rc == URI_SUCCESS) {
    // As written, before normalisation, and case-sensitive.
    const UriTextRangeA& scheme = uri.uri.scheme;
    if (RangeLength(scheme) >= 5 && memcmp(scheme.first, "https", 5) == 0) uri.https = true;
    return true;
  }
  // uriparser has released what it allocated; a later Free() finds nothing.
  memset(&uri.uri, 0, sizeof uri.uri);
  if (rc == URI_ERROR_SYNTAX) {
    if (errorPos)
      platform::LogError("Syntax error at position: %lu", static_cast<unsigned long>(errorPos - url));
    else
      platform::LogError("Syntax error");
  } else {
    platform::LogError("Parse Error: %u", static_cast<unsigned>(rc));
  }
  return false;
}

bool Dictionary::Uri::Normalize() {
  const unsigned int mask = uriNormalizeSyntaxMaskRequiredA(&uri);
  if (mask == URI_NORMALIZED) return true;
  return uriNormalizeSyntaxExMmA(&uri, mask, arena.Manager()) == URI_SUCCESS;
}

uint16_t Dictionary::CategoriesForSite(const Uri& uri, const BvlEntry& part) const {
  uint16_t word;
  if (!WordFor(uri, part, false, word)) return kResultNotListed;
  uint16_t category = word & kCategoryMask;
  return category == kCategoryNone ? kResultNotListed : Listed(category);
}

uint16_t Dictionary::CategoriesForDomain(const Uri& uri, const BvlEntry& part, bool forceHTTP) const {
  uint16_t word;
  if (!WordFor(uri, part, forceHTTP, word)) return kResultNotListed;
  if (word & 0x4000) return kResultNotListed;
  uint16_t category = word & kCategoryMask;
  return category == kCategoryNone ? kResultNotListed : Listed(category);
}

uint16_t Dictionary::CategoriesForPath(const Uri& uri, const BvlEntry& part) const {
  if (part.PathCount() == 0 || !part.IsExtended()) return kResultNotListed;
  const uint8_t hints = part.PartHints();
  TextBuffer buf;
  const JoinedPath path = JoinPath(uri.uri, buf);
  uint16_t result = kResultNotListed;
  // A path too long for its exact keys is still below the folders that fit.
  if (!path.complete) {
    Sha1Prefixes digests(buf.bytes);
    const bool found = (hints & BvlEntry::kSubPathPlain) && PlainWalk(part, buf, digests, path.length, true, result);
    return found ? result : kResultNotListed;
  }
  const size_t joined = path.length;
  if ((hints & (BvlEntry::kSubPathFragment | BvlEntry::kExactFragment)) &&
      SuffixStage(part, buf, joined, '#', uri.uri.fragment, hints & BvlEntry::kSubPathFragment, result))
    return result;
  if ((hints & (BvlEntry::kSubPathQuery | BvlEntry::kExactQuery)) &&
      SuffixStage(part, buf, joined, '?', uri.uri.query, hints & BvlEntry::kSubPathQuery, result))
    return result;
  if ((hints & (BvlEntry::kSubPathPlain | BvlEntry::kExactPlain)) &&
      PlainStage(part, buf, joined, hints & BvlEntry::kSubPathPlain, result))
    return result;
  return kResultNotListed;
}

uint16_t Dictionary::CategoriesForURL(const char* url, size_t length) const {
  UrlForm form;
  if (!form.Make(url, length)) {
    LogInvalid(url, length);
    return kResultInvalidURL;
  }
  Uri uri;
  if (!Uri::Parse(form.Data(), form.Length(), uri)) {
    uri.Free();
    LogInvalid(url, length);
    return kResultInvalidURL;
  }
  UriHolder holder{uri};
  uri.pathUnknown = form.PathUnknown();
  if (!uri.Normalize()) {
    LogInvalid(url, length);
    return kResultInvalidURL;
  }
  size_t hostLength = RangeLength(uri.uri.hostText);
  // (The form refuses longer hosts; a reference without a scheme keeps its own.)
  if (hostLength == 0 || hostLength > kMaxHostLength) return kResultInvalidURL;
  // The host is in its canonical form already (UrlForm): "blocked.com."
  // has lost its dot, an address is written one way only.
  const char* host = uri.uri.hostText.first;

  const bool ipLiteral = uri.IsIPLiteral();
  bool wwwMark = false;
  if (hostLength >= 5 && !ipLiteral && memcmp(host, "www.", 4) == 0 && memchr(host + 4, '.', hostLength - 4)) {
    host += 4;
    hostLength -= 4;
    wwwMark = true;
  }

  // The parents the walk tries (addresses have none), longest first.
  uint8_t parents[kMaxHostLength / 2 + 1];
  size_t parentCount = 0;
  if (!ipLiteral) {
    const char* last = static_cast<const char*>(memrchr(host, '.', hostLength));
    if (last) {
      const size_t lastDot = size_t(last - host);
      // Labels of the parent after the current dot.
      size_t labels = CountByte(host, '.', hostLength);
      const char* dot = static_cast<const char*>(memchr(host, '.', lastDot));
      while (dot && size_t(dot - host) + 1 < lastDot) {
        const size_t start = size_t(dot - host) + 1;
        if (WalkTries(hostLength - start, labels)) parents[parentCount++] = uint8_t(start);
        --labels;
        dot = static_cast<const char*>(memchr(host + start, '.', lastDot - start));
      }
    }
  }
  // The keys most checks look up, hashed first so that their buckets load
  // together.
  Sha1 keys[1 + kPrefetchedParents];
  const size_t prefetched = parentCount < kPrefetchedParents ? parentCount : kPrefetchedParents;
  keys[0] = Sha1::Of(host, hostLength);
  for (size_t i = 0; i < prefetched; ++i) keys[1 + i] = Sha1::Of(host + parents[i], hostLength - parents[i]);
  PrefetchDomains(keys, 1 + prefetched);

  uint16_t r = kResultNotListed;
  uint16_t fallback = kResultNotListed;
  // A path the check could not read may lie below any of the host's path
  // records: unless a category lists the host, its answer is unknown.
  bool pathsUnread = false;
  auto pathCategory = [&](const BvlEntry& part) {
    if (!uri.pathUnknown) return CategoriesForPath(uri, part);
    pathsUnread = true;
    return kResultNotListed;
  };
  Parts parts = LookupDomain(keys[0].Digest());
  if (CheckTrace* trace = CheckTrace::current) trace->Domain(host, hostLength, parts);
  if (parts.domain.IsPresent()) {
    const BvlEntry& d = parts.domain;
    const BvlEntry& w = parts.www;
    if (wwwMark && w.IsPresent()) {
      if (w.PathCount() > 0 && IsListed(r = pathCategory(w))) return r;
      if (IsListed(r = CategoriesForSite(uri, w))) return r;
    } else if (d.PathCount() > 0 && IsListed(r = pathCategory(d))) {
      return r;
    }
    if (IsListed(r = CategoriesForSite(uri, d))) return r;
    uint16_t category = d.WordA() & kCategoryMask;
    fallback = category == kCategoryNone ? kResultNotListed : Listed(category);
  }

  // An https address still falls back to its http category below, like a
  // named host.
  for (size_t i = 0; i < parentCount && !IsListed(r); ++i) {
    const size_t start = parents[i];
    Parts parent;
    if (i < prefetched) {
      parent = LookupDomain(keys[1 + i].Digest());
      if (CheckTrace* trace = CheckTrace::current) trace->Domain(host + start, hostLength - start, parent);
    } else {
      parent = LookupDomain(host + start, hostLength - start);  // traced there
    }
    if (parent.domain.IsPresent()) {
      r = CategoriesForDomain(uri, parent.domain, false);
      if (uri.https && !IsListed(fallback) && !IsListed(r)) fallback = CategoriesForDomain(uri, parent.domain, true);
    }
  }
  const uint16_t answer = uri.https && !IsListed(r) ? fallback : r;
  if (pathsUnread && !IsListed(answer)) return kResultInvalidURL;
  return answer;
}

}  // namespace bvl
