/*
 * Table-driven checks of CanonicalHost, run through a helper that turns its length-or-kNoHost
 * answer into one comparable string. Two tables of inputs cover texts that have a canonical form
 * and texts that are refused. A last test builds names around the length limit and shrinks the
 * output buffer to find where a result stops fitting.
 */
#include "bvl/HostName.h"

#include <gtest/gtest.h>

#include <string>

namespace bvl {
namespace {

// The canonical text, or "-" for a text that names no host.
std::string Canonical(const std::string& in, size_t cap = 300) {
  // The default of 300 leaves room for a 253-byte name plus its trailing dot, since the dot is
  // written to the buffer before it is dropped.
  std::string out(cap, '\0');
  ptrdiff_t n = CanonicalHost(in, out.data(), cap);
  // kNoHost is -1, so it must be tested before the cast: as a size_t it would make substr return
  // the whole buffer. The name "-" is its own canonical form, so as an input it could not be told
  // from a refusal.
  return n == kNoHost ? "-" : out.substr(0, size_t(n));
}

struct HostCase {
  const char* what;
  std::string in;
  std::string expected;
};

TEST(HostNameTest, CanonicalForms) {
  // Some literals are split because a hex escape takes in every hex digit that follows: without
  // the break, the c of "com" would join \x82. In addresses the last number fills all remaining
  // bytes, so 1.0x2 becomes 1.0.0.2. An IPv4 tail packs two numbers to a group: 2.33 is 2 * 256 +
  // 33 = 0x221.
  const HostCase cases[] = {
      {"ordinary name", "news.example", "news.example"},
      {"case folded", "News.EXAMPLE", "news.example"},
      {"one trailing dot dropped", "example.com.", "example.com"},
      {"only one trailing dot", "example.com..", "example.com."},
      {"a lone dot", ".", "."},
      {"empty labels kept", "a..com", "a..com"},
      {"ASCII escapes decoded", "%65xample.%43om", "example.com"},
      {"escaped dot", "example%2ecom", "example.com"},
      {"international name", "caf\xc3\xa9.example", "xn--caf-dma.example"},
      {"international name escaped", "caf%c3%a9.Example", "xn--caf-dma.example"},
      {"international name, upper case", "CAF\xc3\x89.example", "xn--caf-dma.example"},
      {"international name, trailing dot", "b\xc3\xbc" "cher.example.", "xn--bcher-kva.example"},
      {"ideographic full stop", "example\xe3\x80\x82" "com", "example.com"},
      {"international name ending in a number", "\xef\xbc\x91.2.3.4", "1.2.3.4"},
      {"full-width letters and stops", "\xef\xbd\x85x\xef\xbd\x81mple\xef\xbc\x8e\xef\xbc\xa3OM\xef\xbd\xa1", "example.com"},
      {"full-width label ending in a hyphen", "\xef\xbd\x81-.example", "a-.example"},
      {"full-width name, escaped", "%EF%BD%81%EF%BC%8Eexample", "a.example"},
      {"dotted decimal", "198.51.100.23", "198.51.100.23"},
      {"one number", "3325256727", "198.51.100.23"},
      {"hex parts", "0xC6.51.100.23", "198.51.100.23"},
      {"octal parts", "0306.0063.0144.0027", "198.51.100.23"},
      {"two parts", "198.51.25623", "198.51.100.23"},
      {"three parts", "198.3367959", "198.51.100.23"},
      {"address with trailing dot", "198.51.100.23.", "198.51.100.23"},
      {"hex alone", "0x0", "0.0.0.0"},
      {"empty hex", "0x", "0.0.0.0"},
      {"upper-case hex prefix", "0XFFFFFFFF", "255.255.255.255"},
      {"leading zeros of octal", "00000000000000000000001.0.0.1", "1.0.0.1"},
      {"hex last label makes an address", "1.0x2", "1.0.0.2"},
      {"a hex-looking word is a name", "1.0xg", "1.0xg"},
      {"digits inside a name", "a1.b2c", "a1.b2c"},
      {"IPv6 compressed", "[2001:DB8::1]", "2001:db8::1"},
      {"IPv6 zeros written out", "[2001:0db8:0:0::1]", "2001:db8::1"},
      {"IPv6 without brackets", "2001:db8:0:0:0:0:0:1", "2001:db8::1"},
      {"IPv6 longest zero run", "[1:0:0:2:0:0:0:3]", "1:0:0:2::3"},
      {"IPv6 first of equal runs", "[1:0:0:2:3:0:0:4]", "1::2:3:0:0:4"},
      {"IPv6 single zero not compressed", "[1:0:2:3:4:5:6:7]", "1:0:2:3:4:5:6:7"},
      {"IPv6 all zeros", "[::]", "::"},
      {"IPv6 loopback", "[::1]", "::1"},
      {"IPv6 trailing run", "[1::]", "1::"},
      {"IPv6 with IPv4 tail", "[64:ff9b::192.0.2.33]", "64:ff9b::c000:221"},
      {"IPv4-mapped", "[::ffff:192.168.1.1]", "192.168.1.1"},
      {"IPv4-mapped in hex", "[::FFFF:c0a8:101]", "192.168.1.1"},
  };
  // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run reports every
  // failing row.
  for (const HostCase& c : cases) EXPECT_EQ(c.expected, Canonical(c.in)) << c.what << ": " << c.in;
}

TEST(HostNameTest, TextsThatNameNoHost) {
  const HostCase cases[] = {
      {"empty", "", "-"},
      {"space", "exa mple.com", "-"},
      {"escaped slash", "example.com%2fx", "-"},
      {"escaped space", "example%20com", "-"},
      {"escaped control", "example%00.com", "-"},
      {"malformed escape", "example%2.com", "-"},
      {"escape cut short", "example.com%4", "-"},
      {"bare percent", "100%", "-"},
      {"at sign", "user@example.com", "-"},
      {"backslash", "a\\b", "-"},
      {"DEL", "a\x7f", "-"},
      {"number too large", "4294967296", "-"},
      {"part too large", "256.1.1.1", "-"},
      {"last part too large for its place", "1.1.65536", "-"},
      {"five parts", "1.2.3.4.5", "-"},
      {"empty part", "1..2.3", "-"},
      {"bad octal", "09.1.1.1", "-"},
      {"name ending in a number", "www.1.2.3", "-"},
      {"name ending in hex", "example.0x1", "-"},
      {"IPv6 bad group", "[12345::1]", "-"},
      {"IPv6 two compressions", "[1::2::3]", "-"},
      {"IPv6 too many groups", "[1:2:3:4:5:6:7:8:9]", "-"},
      {"IPv6 too few groups", "[1:2:3]", "-"},
      {"IPv6 trailing colon", "[1::2:]", "-"},
      {"IPv6 zone", "[fe80::1%25eth0]", "-"},
      {"IPv6 IPv4 tail with leading zero", "[::ffff:192.168.01.1]", "-"},
      {"IPv6 short IPv4 tail", "[::ffff:1.2.3]", "-"},
      {"IPv6 unclosed", "[::1", "-"},
      {"bytes that are no UTF-8", "\xff.example", "-"},
      {"international name mapped to nothing", "\xc2\xad", "-"},
      {"escaped, mapped to nothing", "%C2%AD", "-"},
      {"escaped bytes that are no UTF-8", "caf%C3.example", "-"},
      {"international name with an escaped slash", "caf\xc3\xa9%2f.example", "-"},
      {"full-width solidus", "a\xef\xbc\x8f" "b.example", "-"},
      {"full-width percent sign", "a\xef\xbc\x85" "41.example", "-"},
  };
  for (const HostCase& c : cases) EXPECT_EQ(c.expected, Canonical(c.in)) << c.what << ": " << c.in;
}

TEST(HostNameTest, LengthLimits) {
  std::string label(63, 'a');
  // Three labels of 63, three dots and 61 more: 189 + 3 + 61 = 253.
  std::string name = label + "." + label + "." + label + "." + std::string(61, 'b');  // 253 bytes
  // The checks below depend on this exact size, so a mismatch ends the test.
  ASSERT_EQ(253u, name.size());
  EXPECT_EQ(name, Canonical(name));
  // The dot goes before the length is checked, so 254 bytes with it still pass.
  EXPECT_EQ(name, Canonical(name + "."));
  EXPECT_EQ("-", Canonical("c" + name));
  // Refused once the 300-byte buffer is full, before the length check is reached.
  EXPECT_EQ("-", Canonical(std::string(80000, 'a') + ".com"));
  // The buffer bounds the output, also where an address is longer than its text.
  EXPECT_EQ("-", Canonical("example.com", 10));
  // Exactly 11 bytes suffice because no terminator is written.
  EXPECT_EQ("example.com", Canonical("example.com", 11));
  EXPECT_EQ("-", Canonical("0x0", 6));
  EXPECT_EQ("-", Canonical("[2001:db8::1]", 10));
}

}  // namespace
}  // namespace bvl
