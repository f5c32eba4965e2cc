/*
 * Checks the category lookup from end to end: a small list is written to disk, opened as a
 * dictionary and asked about one URL, and the 16-bit answer is compared. The tables of cases run
 * through RunCases and the fixture's Check, which makes a new file for each row, so rows share no
 * list state. The tests for long URLs and for exact byte counts also open a dictionary themselves,
 * because they ask one file several questions or pass a length of their own. Three kinds of answer
 * matter throughout: 0 for no entry, 0x4000 plus the category for a hit, and kResultInvalidURL.
 */
#include <gtest/gtest.h>

#include "bvl/Dictionary.h"
#include "bvl/TestLists.h"

namespace bvl {
namespace {

using namespace bvl::testing;

// The members are public because RunCases, a free function, calls Check through a member pointer.
// GoogleTest builds a new fixture for each TEST_F, so the directory and the counter start afresh
// in every test.
class CheckTest : public ::testing::Test {
 public:
  // Goes through the real file format rather than a list in memory, so a row covers the writer,
  // the opening of the file and the lookup together. The URL is passed as pointer and length,
  // which lets rows contain control bytes and bytes that are not UTF-8.
  uint16_t Check(const std::vector<TestDomain>& domains, const std::string& url) {
    // The counter gives each call its own file name, list0, list1 and so on, so no call overwrites
    // a file that an earlier one opened.
    std::string path = dir_.File("list" + std::to_string(serial_++));
    WriteList(path, domains);
    // WithPath hands its caller a reference, and Adopt takes it over without adding another; the
    // dictionary is released when d goes out of scope.
    CXX::Ref<Dictionary> d = CXX::Ref<Dictionary>::Adopt(Dictionary::WithPath(path.c_str()));
    return d->CategoriesForURL(url.data(), url.size());
  }

  ScratchDir dir_;
  int serial_ = 0;
};

// One row of a table. The label and the URL are printed when the row fails, since the line
// reported by the macro is the same for all rows.
struct Case {
  const char* what;
  // The fields of a domain are, in order: name, http flags, https flags, http and https flags of
  // the www part, and paths. A path gives its text, its category, whether it also covers what lies
  // below it, and whether it belongs to the www form.
  std::vector<TestDomain> list;
  std::string url;
  // A hit is 0x4000 plus the category in hex: category 11 gives 0x400B and category 30 gives
  // 0x401E. A plain 0 means that the URL was understood but nothing in the list matched.
  uint16_t expected;
};

// Uses EXPECT rather than ASSERT, so a failing row does not hide the rows after it.
void RunCases(CheckTest* test, uint16_t (CheckTest::*check)(const std::vector<TestDomain>&, const std::string&),
              const std::vector<Case>& cases) {
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, (test->*check)(c.list, c.url)) << c.what << " (" << c.url << ")";
}

// Stands for a scheme or www part without a category. A domain that has only kNone can answer
// through its path records alone, so a hit in such a row proves that the path key matched.
const BvlFlags kNone = BvlFlags::None();

// Pins the exact text that is looked up for a URL. In the first row the host is lower-cased and
// loses its www, and A/./b/../c shrinks to A/c, which finds category 11, 0x400B. Host letters lose
// their case but path letters keep it, so the second row finds nothing.
TEST_F(CheckTest, KeyTextsOfUrls) {
  // The lengths sit on both sides of the path limits: one segment may have 255 bytes but not 256,
  // while 200 + 1 + 55 = 256 bytes in two segments still fit. Adding /x makes 258, and then only
  // the host's category 9 is left to answer.
  const std::string s200(200, 's'), s55(55, 't'), s255(255, 'u'), s256(256, 'v');
  RunCases(this, &CheckTest::Check, {
    {"normalised host and path", {{"example.com", kNone, kNone, kNone, kNone, {{"A/c", 11}}}},
     "HTTP://WWW.Example.COM/A/./b/../c", 0x400B},
    {"path case kept", {{"example.com", kNone, kNone, kNone, kNone, {{"a/c", 11}}}},
     "http://example.com/A/c", 0},
    {"port is not part of the host", {{"example.com", Cat(5)}}, "http://example.com:8080/x", 0x4005},
    {"user information is not part of the host", {{"example.com", Cat(5)}}, "http://me:pw@example.com/", 0x4005},
    {"address hashed as written", {{"192.168.1.1", Cat(4)}}, "http://192.168.1.1/a", 0x4004},
    {"no parent walk for addresses", {{"168.1.1", Cat(4)}, {"1.1", Cat(4)}}, "http://192.168.1.1/a", 0},
    {"www rule on a name made of digits", {{"1.2.3a", Cat(4)}}, "http://www.1.2.3a/", 0x4004},
    {"unreserved escape decoded", {{"example.com", kNone, kNone, kNone, kNone, {{"a~b", 12}}}},
     "http://example.com/a%7eb", 0x400C},
    {"reserved escape kept, upper-cased", {{"example.com", kNone, kNone, kNone, kNone, {{"a%2Fb", 12}}}},
     "http://example.com/a%2fb", 0x400C},
    {"empty segments dropped", {{"example.com", kNone, kNone, kNone, kNone, {{"a/b", 13}}}},
     "http://example.com//a//b/", 0x400D},
    {"www.com keeps its www", {{"www.com", Cat(1)}, {"com", Cat(2)}}, "http://www.com/", 0x4001},
    {"wwwx is no www form", {{"wwwx.example.com", Cat(1)}}, "http://wwwx.example.com/", 0x4001},
    {"255-byte segment fits", {{"e.com", kNone, kNone, kNone, kNone, {{s255, 20}}}}, "http://e.com/" + s255, 0x4014},
    {"256-byte segment does not", {{"e.com", kNone, kNone, kNone, kNone, {{s256, 20}}}}, "http://e.com/" + s256, 0},
    {"200 + 55 gives 256 bytes", {{"e.com", kNone, kNone, kNone, kNone, {{s200 + "/" + s55, 21}}}},
     "http://e.com/" + s200 + "/" + s55, 0x4015},
    {"a segment after a full 256-byte path", {{"e.com", Cat(9), kNone, kNone, kNone, {{s200 + "/" + s55, 21}}}},
     "http://e.com/" + s200 + "/" + s55 + "/x", 0x4009},
    {"an unusable path still lets the host answer", {{"e.com", Cat(9), kNone, kNone, kNone, {{"x", 3}}}},
     "http://e.com/" + s256, 0x4009},
  });
}

// Fixes the order of the path stages: fragment, then query, then plain path. At each stage the
// exact text is tried, and shorter texts count only if their record has the sub-path bit.
TEST_F(CheckTest, FragmentQueryAndPlainStages) {
  // This URL yields three exact keys: a/b#f/g, a/b?q=1 and a/b. The closing slash of the path is
  // dropped, and the fragment key leaves the query out.
  const std::string url = "http://example.com/a/b/?q=1#f/g";
  // Builds a list whose one domain has a single path record and no category, so 0 means that this
  // very record was not matched.
  auto only = [](TestPath p) { return std::vector<TestDomain>{{"example.com", kNone, kNone, kNone, kNone, {p}}}; };
  // The string holds 250 letters. The last rows append two and three more, which gives 256 bytes,
  // the longest query text that is looked up, and 257, which is skipped and answers 0.
  std::string q254(254 - 4, 'q');  // "a/b?" + 250 = 254 bytes
  // A walk cuts the text at its slashes: p?x=1/2/3 is shortened to p?x=1/2 and finds category 25,
  // 0x4019. It stops before a one-byte text such as a, and before a bare a/b#. A record with
  // kCategoryNone does not end the search, so a/b/c falls through to a/b with category 28, 0x401C.
  RunCases(this, &CheckTest::Check, {
    {"plain key", only({"a/b", 23}), url, 0x4017},
    {"query key", only({"a/b?q=1", 21}), url, 0x4015},
    {"exact fragment key", only({"a/b#f/g", 22}), url, 0x4016},
    {"fragment walk", only({"a/b#f", 22, true}), url, 0x4016},
    {"fragment walk needs the sub-path bit", only({"a/b#f", 22}), url, 0},
    {"fragment walk stops at the separator", only({"a/b#", 22, true}), url, 0},
    {"fragment before query before plain",
     {{"example.com", kNone, kNone, kNone, kNone, {{"a/b", 23}, {"a/b?q=1", 21}, {"a/b#f/g", 22}}}}, url, 0x4016},
    {"query before plain", {{"example.com", kNone, kNone, kNone, kNone, {{"a/b", 23}, {"a/b?q=1", 21}}}}, url, 0x4015},
    {"query with an empty path", only({"?id=3", 24}), "http://example.com/?id=3", 0x4018},
    {"query walk", only({"p?x=1/2", 25, true}), "http://example.com/p?x=1/2/3", 0x4019},
    {"query walk without the sub-path bit", only({"p?x=1/2", 25}), "http://example.com/p?x=1/2/3", 0},
    {"plain walk", only({"a/b", 26, true}), "http://example.com/a/b/c", 0x401A},
    {"plain sub-path key matches itself", only({"a/b", 26, true}), "http://example.com/a/b", 0x401A},
    {"plain exact key does not match below", only({"a/b", 26}), "http://example.com/a/b/c", 0},
    {"walk keeps two bytes at least", only({"a", 27, true}), "http://example.com/a/b/c", 0},
    {"walk passes a none record",
     {{"example.com", kNone, kNone, kNone, kNone, {{"a/b", 28, true}, {"a/b/c", kCategoryNone, true}}}},
     "http://example.com/a/b/c/d", 0x401C},
    {"exact none record counts as not found",
     {{"example.com", kNone, kNone, kNone, kNone, {{"a/b", 28, true}, {"a/b/c", kCategoryNone}}}},
     "http://example.com/a/b/c", 0x401C},
    {"paths serve https too", only({"a/b", 23}), "https://example.com/a/b", 0x4017},
    {"query text of 254 bytes", only({"a/b?" + q254, 29}), "http://example.com/a/b?" + q254, 0x401D},
    {"query text of 256 bytes is looked up", only({"a/b?" + q254 + "qq", 29}),
     "http://example.com/a/b?" + q254 + "qq", 0x401D},
    {"query text of 257 bytes is skipped", only({"a/b?" + q254 + "qqq", 29}),
     "http://example.com/a/b?" + q254 + "qqq", 0},
  });
}

// Covers hosts without path records. For https, the https categories of the host and its parents
// come before any http category: sub.example.com has http category 5, yet its parent's https
// category 7 wins. Parents are tried from the nearest outwards, and the walk ends before the
// top-level domain.
TEST_F(CheckTest, LookupOrderAndSchemes) {
  RunCases(this, &CheckTest::Check, {
    {"host", {{"example.com", Cat(5)}}, "http://example.com/", 0x4005},
    {"subdomain", {{"example.com", Cat(5)}}, "https://a.example.com/", 0x4005},
    {"www form", {{"example.com", Cat(5)}}, "http://www.example.com/", 0x4005},
    {"unrelated", {{"example.com", Cat(5)}}, "http://example.org/", 0},
    {"unrelated https", {{"example.com", Cat(5)}}, "https://example.org/", 0},
    {"https falls back to http", {{"example.com", Cat(5)}}, "https://example.com/", 0x4005},
    {"https category", {{"example.com", Cat(5), Cat(9)}}, "https://example.com/", 0x4009},
    {"http category beside https", {{"example.com", Cat(5), Cat(9)}}, "http://example.com/", 0x4005},
    {"upper-case scheme is https too", {{"example.com", Cat(5), Cat(9)}}, "HTTPS://example.com/", 0x4009},
    {"any scheme starting with https", {{"example.com", Cat(5), Cat(9)}}, "httpsx://example.com/", 0x4009},
    {"not for subdomains: parent", {{"example.com", Cat(5, true)}}, "http://a.example.com/", 0},
    {"not for subdomains: host itself", {{"example.com", Cat(5, true)}}, "http://example.com/", 0x4005},
    {"parent https before host http fallback", {{"sub.example.com", Cat(5)}, {"example.com", kNone, Cat(7)}},
     "https://sub.example.com/", 0x4007},
    {"parent http when nothing else", {{"example.com", Cat(6)}}, "https://a.b.example.com/", 0x4006},
    {"nearest parent wins", {{"b.example.com", Cat(3)}, {"example.com", Cat(4)}}, "http://a.b.example.com/", 0x4003},
    {"top-level domain never looked up", {{"com", Cat(3)}}, "http://example.com/", 0},
    {"a..com has no parents", {{"com", Cat(3)}, {".com", Cat(3)}}, "http://a..com/", 0},
    {"https address falls back to its http category", {{"10.1.2.3", Cat(5)}}, "https://10.1.2.3/", 0x4005},
    {"IPv6 literal", {{"::1", Cat(5)}}, "http://[::1]/", 0x4005},
  });
}

// Shows which half of a record a URL reads. A host written with www uses the www part when there
// is one, and any other host uses the domain part; paths of one half are not seen from the other.
TEST_F(CheckTest, WWWPartSelection) {
  const std::vector<TestDomain> list = {
      {"example.com", Cat(5), kNone, Cat(6), kNone, {{"x", 30}, {"y", 31, false, true}}}};
  // The www part has only an https category here. An http URL in www form therefore falls back to
  // category 5 of the domain part instead of answering 0.
  const std::vector<TestDomain> onlySecond = {{"example.com", Cat(5), kNone, kNone, Cat(8), {{"x", 30}}}};
  // The path is marked as www, but the domain has no www flags and so gets no www part. The record
  // is kept with the domain, and the plain host finds category 31, 0x401F.
  const std::vector<TestDomain> noWWWPart = {{"example.com", Cat(5), kNone, kNone, kNone, {{"y", 31, false, true}}}};
  RunCases(this, &CheckTest::Check, {
    {"www path", list, "http://www.example.com/y", 0x401F},
    {"www form skips domain paths", list, "http://www.example.com/x", 0x4006},
    {"plain form skips www paths", list, "http://example.com/y", 0x4005},
    {"plain form uses domain paths", list, "http://example.com/x", 0x401E},
    {"www part without http category", onlySecond, "http://www.example.com/", 0x4005},
    {"www part https category", onlySecond, "https://www.example.com/", 0x4008},
    {"www paths without www part stay with the domain", noWWWPart, "http://example.com/y", 0x401F},
  });
}

// "http://blocked.com./" named a listed host, but its keys were made with the
// dot and passed every entry.
TEST_F(CheckTest, TrailingDotHostDoesNotBypassTheList) {
  // Each half and each scheme has a category of its own, so the answer shows which entry was
  // reached: 3 for http, 4 for https, 6 for the www form, and 20 or 21 for the paths.
  const std::vector<TestDomain> list = {
      {"blocked.com", Cat(3), Cat(4), Cat(6), kNone, {{"ads", 20}, {"w", 21, false, true}}},
      {"example.org", Cat(7)},
      {"www.com", Cat(8)}};
  RunCases(this, &CheckTest::Check, {
    {"host", list, "http://blocked.com./", 0x4003},
    {"host, upper case and port", list, "HTTP://Blocked.COM.:8080/", 0x4003},
    {"https word", list, "https://blocked.com./", 0x4004},
    {"path of the host", list, "http://blocked.com./ads", 0x4014},
    {"subdomain reaches the parent", list, "http://a.b.example.org./", 0x4007},
    {"www form selects the www part", list, "http://www.blocked.com./w", 0x4015},
    {"www.com. is still the host www.com", list, "http://www.com./", 0x4008},
    {"only one dot is dropped", list, "http://blocked.com../", 0},
    {"a lone dot stays a host", list, "http://./", 0},
    {"list entries keep their text", {{"blocked.com.", Cat(3)}}, "http://blocked.com/", 0},
  });
}

// Every spelling of a host that a browser contacts as a listed host answers
// for that host; before, each of these forms was hashed as written and
// passed the list (or, for a long path, made the path keys unusable).
TEST_F(CheckTest, UrlsAnswerForTheHostABrowserContacts) {
  const std::vector<TestDomain> list = {
      {"198.51.100.23", Cat(4)},
      {"192.168.1.1", Cat(6)},
      {"2001:db8::1", Cat(7)},
      {"example.com", Cat(5), Cat(9)},
      {"xn--caf-dma.example", Cat(8)},
      {"news.example", kNone, kNone, kNone, kNone, {{"bad", 20, true}, {"p?x=1/2", 21, true}, {"p#/r", 22, true}}}};
  const std::string bad = "http://news.example/bad/";
  std::string shortSegments = "http://news.example/bad";
  // A hundred pieces of three bytes make a path of 303 bytes, over the 256-byte limit for a key.
  // The sub-path record for bad must answer all the same, since its own text is short.
  for (int i = 0; i < 100; ++i) shortSegments += "/ab";
  // Rows that expect kResultInvalidURL have no host that could be contacted, and must not be
  // confused with 0, an unlisted host. In the row with a query of pieces, 1/2 is followed by
  // letters, not by a slash, so the record p?x=1/2 does not cover it and 0 is right.
  RunCases(this, &CheckTest::Check, {
    {"IPv6 upper case", list, "http://[2001:DB8::1]/", 0x4007},
    {"IPv6 zeros written out", list, "http://[2001:0db8:0:0::1]/", 0x4007},
    {"IPv6 in full, https", list, "https://[2001:db8:0:0:0:0:0:1]/x", 0x4007},
    {"IPv4 as one number", list, "http://3325256727/", 0x4004},
    {"IPv4 with a hex part", list, "http://0xC6.51.100.23/", 0x4004},
    {"IPv4 in octal", list, "http://0306.0063.0144.0027/", 0x4004},
    {"IPv4 in two parts", list, "http://198.51.25623/", 0x4004},
    {"IPv4 with a trailing dot", list, "http://198.51.100.23./", 0x4004},
    {"IPv4-mapped IPv6", list, "http://[::ffff:192.168.1.1]/", 0x4006},
    {"IPv4-mapped IPv6 in hex", list, "http://[::ffff:c0a8:101]/", 0x4006},
    {"a name ending in a number is no host", list, "http://www.1.2.3/", kResultInvalidURL},
    {"an address out of range is no host", list, "http://4294967296/", kResultInvalidURL},
    {"sub path below a 251-byte segment", list, bad + std::string(251, 'x'), 0x4014},
    {"sub path below a 253-byte segment", list, bad + std::string(253, 'x'), 0x4014},
    {"sub path below a segment that fits nowhere", list, bad + std::string(300, 'x') + "/more", 0x4014},
    {"sub path below many short segments", list, shortSegments, 0x4014},
    {"query sub path below a long query", list, "http://news.example/p?x=1/2/" + std::string(300, 'q'), 0x4015},
    {"query sub path below a long query of pieces", list,
     "http://news.example/p?x=1/2" + std::string(150, 'q') + "/" + std::string(150, 'q'), 0},
    {"fragment sub path below a long fragment", list, "http://news.example/p#/r/" + std::string(300, 'f') + "/g",
     0x4016},
    {"escaped host letters", list, "http://%65xample.com/", 0x4005},
    {"escaped upper-case letter", list, "http://ex%41mple.com/", 0x4005},
    {"escaped dot", list, "http://example%2Ecom/", 0x4005},
    {"escaped path letters", list, "http://news.example/%62ad/x", 0x4014},
    {"escaped slash names no host", list, "http://example.com%2F.evil/", kResultInvalidURL},
    {"userinfo ends at the last @", list, "http://user@evil.test@example.com/", 0x4005},
    {"userinfo with a colon", list, "http://evil.test:80@example.com/", 0x4005},
    {"backslashes after the scheme", list, "http:\\\\example.com\\a", 0x4005},
    {"backslashes in the path", list, "http://news.example\\bad\\x", 0x4014},
    {"mixed slashes after the scheme", list, "http:/\\example.com/", 0x4005},
    {"no slashes after a special scheme", list, "http:example.com/", 0x4005},
    {"tab inside the host", list, "http://exa\tmple.com/", 0x4005},
    {"line break inside the host", list, "http://example.\ncom/", 0x4005},
    {"tab inside the scheme", list, "ht\ttp://example.com/", 0x4005},
    {"line breaks inside the path", list, "http://news.example/b\r\nad", 0x4014},
    {"tab deep in the path", list, "http://news.example/zzzzzzzzzzzzzzzzzzzz/..\t/bad/x", 0x4014},
    {"backslash deep in the path", list, "http://news.example/zzzzzzzzzzzzzzzzzzzz/..\\bad", 0x4014},
    {"leading space", list, " http://example.com/", 0x4005},
    {"control bytes around", list, "\x01\x02http://example.com/ \x1f", 0x4005},
    {"trailing line break", list, "http://example.com/\n", 0x4005},
    {"upper-case https scheme", list, "HTTPS://example.com/", 0x4009},
    {"mixed-case https scheme", list, "HtTpS://example.com/", 0x4009},
    {"port with leading zeros", list, "http://example.com:00080/", 0x4005},
    {"https port with leading zeros", list, "https://example.com:0443/", 0x4009},
    {"port out of range is no URL", list, "http://example.com:65536/", kResultInvalidURL},
    {"port with letters is no URL", list, "http://example.com:8o/", kResultInvalidURL},
    {"trailing dot", list, "http://example.com./", 0x4005},
    {"international host", list, "http://caf\xc3\xa9.example/", 0x4008},
    {"international host escaped", list, "https://CAF%C3%A9.example/x", 0x4008},
    {"international subdomain", list, "http://m.caf\xc3\xa9.example/", 0x4008},
    {"international host that is no UTF-8", list, "http://caf\xe9.example/", kResultInvalidURL},
    // Bytes that browsers send as they are, or escape, but that uriparser
    // refuses: the host is still the one contacted.
    {"brackets in the query", list, "http://example.com/?a[]=1", 0x4005},
    {"bar and caret in the path", list, "http://news.example/bad/a|b^c", 0x4014},
    {"braces and a back quote", list, "http://example.com/{x}`", 0x4005},
    {"quote and angle brackets", list, "http://example.com/\"<x>\"", 0x4005},
    {"bytes beyond ASCII in the path", list, "http://news.example/bad/caf\xc3\xa9", 0x4014},
    {"bytes beyond ASCII after user information", list, "http://u@news.example/bad/caf\xc3\xa9", 0x4014},
    {"space inside the query", list, "http://example.com/?q=a b", 0x4005},
    {"backslash in the query", list, "http://example.com/?q=a\\b", 0x4005},
    {"bare percent sign in the query", list, "http://example.com/?off=100%", 0x4005},
    {"percent sign before no hex digits", list, "http://news.example/bad/%zz", 0x4014},
    {"percent sign before one hex digit", list, "http://u@news.example/bad/%a", 0x4014},
    {"number sign inside the fragment", list, "http://example.com/#a#b", 0x4005},
    {"number signs inside a long fragment", list, "http://example.com/?q#" + std::string(20, 'f') + "#x#", 0x4005},
  });
}

// A check's work is bounded whatever the URL (a host of 80,000 bytes took a
// second in the parent walk); what the bounds leave out is never an entry a
// shorter URL reaches, and a path the check cannot read answers invalid
// where the host has path records.
TEST_F(CheckTest, BoundedWorkKeepsEveryShorterEntry) {
  // Only news.example has path records, and it has no category for the host. That difference
  // decides what an unreadable path answers in the rows below.
  const std::vector<TestDomain> list = {
      {"example.com", Cat(5)},
      {"b.c.d.e.f.g.example.org", Cat(6)},
      {std::string(60, 'q') + ".example.net", Cat(7)},
      {"news.example", kNone, kNone, kNone, kNone, {{"bad", 20, true}, {"a/b/c/d/e/f/g/h", 21, true}}}};
  std::string deep;
  // This makes 200 bytes in a hundred labels. One copy before example.com gives 211 bytes, within
  // the limit of 253 for a host; two copies go beyond it.
  for (int i = 0; i < 100; ++i) deep += "a.";
  std::string deepPath, x126;
  for (int i = 0; i < 100; ++i) deepPath += "/x";
  // The limit is 128 segments. With bad in front, the 127 of x127 reach it exactly; with bad/yyy
  // in front, the 126 of x126 do. One more segment makes the URL invalid for news.example, while
  // slashes in a query or fragment do not count.
  for (int i = 0; i < 126; ++i) x126 += "/x";
  const std::string x127 = x126 + "/x";
  std::string longLabels;
  for (int i = 0; i < 2; ++i) longLabels += std::string(60, 'l') + ".";
  // Longer than the part of a URL that is read. A host without path records does not need the rest
  // and still answers, but for news.example the unread end could matter: /x/, the filler and
  // /../../bad/ resolve to /bad/, which is listed.
  const std::string filler(3000, 'y');
  RunCases(this, &CheckTest::Check, {
    {"host over 253 bytes", list, "http://" + std::string(80000, 'a') + ".example.com/", kResultInvalidURL},
    {"host of 254 bytes", list, "http://" + std::string(242, 'a') + ".example.com/", kResultInvalidURL},
    {"host of 253 bytes", list, "http://" + std::string(241, 'a') + ".example.com/", 0x4005},
    {"host of a reference without scheme", list, "//" + deep + deep + "example.com/", kResultInvalidURL},
    {"parent below a hundred labels", list, "http://" + deep + "example.com/", 0x4005},
    {"parent of seven labels below a hundred", list, "http://" + deep + "b.c.d.e.f.g.example.org/", 0x4006},
    {"long parent below long labels", list, "http://" + longLabels + std::string(60, 'q') + ".example.net/", 0x4007},
    {"folder below a hundred segments", list, "http://news.example/bad" + deepPath, 0x4014},
    {"folder of eight segments below more", list, "http://news.example/a/b/c/d/e/f/g/h" + deepPath, 0x4015},
    {"long URL of a listed host", list, "http://example.com/" + filler, 0x4005},
    {"long URL of a host with paths", list, "http://news.example/" + filler, kResultInvalidURL},
    {"long URL of a host without entries", list, "http://other.example/" + filler, 0},
    {"dot segments past the bytes read", list, "http://news.example/x/" + filler + "/../../bad/", kResultInvalidURL},
    {"host past the bytes read", list, "http://" + filler + "@example.com/", kResultInvalidURL},
    {"segments past those read, listed host", list, "http://example.com/bad" + deepPath + deepPath, 0x4005},
    {"segments past those read, host with paths", list, "http://news.example/bad" + deepPath + deepPath,
     kResultInvalidURL},
    {"dot segments past those read", list, "http://news.example/x" + deepPath + deepPath + "/../../bad",
     kResultInvalidURL},
    {"128 segments", list, "http://news.example/bad" + x127, 0x4014},
    {"129 segments", list, "http://news.example/bad" + x127 + "/x", kResultInvalidURL},
    {"128 segments, then a query of slashes", list, "http://news.example/bad" + x127 + "?" + deepPath, 0x4014},
    {"129 segments, then a query", list, "http://news.example/bad" + x127 + "/x?q=/", kResultInvalidURL},
    {"128 segments, shifted, then a fragment", list, "http://news.example/bad/yyy" + x126 + "#" + deepPath,
     0x4014},
    {"129 segments, shifted, then a fragment", list, "http://news.example/bad/yyy" + x127 + "#/", kResultInvalidURL},
  });
}

// What uriparser needs beyond the check's own arena comes from malloc and
// goes back to it, with the same answers.
TEST_F(CheckTest, LongUrlsSpillOverToMalloc) {
  const std::string path = dir_.File("long");
  const std::string lower(200, 's');
  // The stored path has 200 + 1 + 54 = 255 bytes, so it fits into a key although its escaped
  // spelling is about three times as long.
  WriteList(path, {{"example.com", Cat(5), BvlFlags::None(), BvlFlags::None(), BvlFlags::None(),
                    {{lower + "/" + lower.substr(0, 54), 30}}}});
  CXX::Ref<Dictionary> d = CXX::Ref<Dictionary>::Adopt(Dictionary::WithPath(path.c_str()));
  // Escapes of unreserved letters are decoded: each segment is copied.
  std::string escaped;
  // %73 is the letter s, so 600 bytes decode to the 200 of the stored segment. The cut at 54 * 3
  // below falls between two escapes and leaves 54 whole letters.
  for (size_t i = 0; i < lower.size(); ++i) escaped += "%73";
  std::string many = "http://EXAMPLE.com";
  // Normalising removes the dot segments but leaves 300 segments named x. No record matches them,
  // so the answer is category 5 of the host.
  for (int i = 0; i < 300; ++i) many += "/./x";
  const std::string urls[] = {"http://EXAMPLE.com/" + escaped + "/" + escaped.substr(0, 54 * 3), many,
                              "http://example.com/" + lower + "/" + lower.substr(0, 54)};
  const uint16_t expected[] = {0x401E, 0x4005, 0x401E};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(expected[i], d->CategoriesForURL(urls[i].data(), urls[i].size())) << i;

  Dictionary::Uri uri;
  // The answers above do not show where the memory came from, so the same URL is parsed directly
  // and the arena is asked whether it had to spill.
  ASSERT_TRUE(Dictionary::Uri::Parse(many.data(), many.size(), uri));
  EXPECT_TRUE(uri.Normalize());
  EXPECT_GT(uri.arena.Spilled(), 0u);
  uri.Free();
}

TEST_F(CheckTest, InvalidUrls) {
  std::vector<TestDomain> list = {{"example.com", Cat(5)}};
  {
    // These URLs are well formed but name no host, so they answer invalid without a log line. Each
    // capture has its own block, which keeps the lines of the two groups apart.
    LogCapture log;
    EXPECT_EQ(kResultInvalidURL, Check(list, "example.com/x"));  // relative reference, no host
    EXPECT_EQ(kResultInvalidURL, Check(list, "file:///etc/passwd"));
    EXPECT_TRUE(log.Lines().empty());
  }
  {
    LogCapture log;
    EXPECT_EQ(kResultInvalidURL, Check(list, "http://exa mple.com/"));
    // The position counts from 0: seven bytes of scheme and slashes, three letters, then the space
    // at 10.
    EXPECT_EQ((std::vector<std::string>{"Syntax error at position: 10",
                                        "Trying to check invalid URL: http://exa mple.com/"}),
              log.Lines());
  }
  // Exactly the given bytes are parsed: what follows is not part of the URL.
  std::string path = dir_.File("single");
  WriteList(path, list);
  CXX::Ref<Dictionary> d = CXX::Ref<Dictionary>::Adopt(Dictionary::WithPath(path.c_str()));
  const char text[] = "http://example.com/ trailing garbage";
  EXPECT_EQ(0x4005, d->CategoriesForURL(text, 19));
}

}  // namespace
}  // namespace bvl
