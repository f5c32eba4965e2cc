#pragma once
// The key texts of list entries, in the form a check derives them from a
// URL, so that an entry either matches what it says or is refused.

#include <string>

namespace bvltool {

struct EntryHost {
  std::string text;  // the host key text
  bool www = false;  // written with a leading "www." that the check moves to the www part
  bool address = false;  // an IPv4 or IPv6 address: no www rule, no parent domains
};

// A host as a list maker writes it ("Example.COM.", "*.example.com",
// "bücher.example", "[2001:DB8::1]") brought to the key text a check
// derives for it. False with the reason when no URL's host can give it
// (a port, a scheme, user information, an empty label, over 253 bytes).
bool CanonicalEntryHost(const std::string& written, EntryHost& host, std::string& why);

enum class PathKind { kPlain, kQuery, kFragment };

// A path as written ("/a//b/", "s?q=1", "/app/#/route") brought to the key
// text a check derives: the non-empty segments of the normalised path
// joined by '/', then '?' and the query or '#' and the fragment. False with
// the reason when no URL gives that text.
bool CanonicalEntryPath(PathKind kind, const std::string& written, std::string& text, std::string& why);

}  // namespace bvltool
