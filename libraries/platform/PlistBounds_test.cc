/*
 * Checks PlistBounds::Check against documents built in memory, and holds its answers against what
 * ParsePlist does with the same bytes. Some helpers assemble XML text; others encode single binary
 * objects, which Binary lays out with an offset table and a trailer, so that a test can pick
 * references freely, cycles and bad indexes included. The tests compare verdicts for shapes on
 * both sides of the depth and node limits, compare the node and depth counts with the parsed tree,
 * and cut valid documents short at every length.
 */
#include "platform/PlistBounds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/PropertyList.h"
#include "platform/testing/PlistShape.h"

using namespace platform;
using Verdict = PlistBounds::Verdict;

namespace {

// The whole length is reserved up front because some inputs repeat a short tag hundreds of
// thousands of times.
std::string Repeat(const std::string& text, size_t n) {
  std::string out;
  out.reserve(text.size() * n);
  for (size_t i = 0; i < n; i++) out += text;
  return out;
}

// The plist wrapper does not count towards the depth, so 64 nested arrays passed as the body
// measure 64, not 65.
std::string Xml(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>\n";
}

std::string NestedArrays(size_t depth, const std::string& inner = "") {
  return Repeat("<array>", depth) + inner + Repeat("</array>", depth);
}

// Fills the string from its last byte backwards: 0x0102 in 2 bytes puts 02 at index 1, then 01 at
// index 0. Higher bits that do not fit are dropped silently, and bytes must not exceed 8, since a
// shift by 64 is undefined.
std::string BigEndian(uint64_t value, size_t bytes) {
  std::string out(bytes, '\0');
  for (size_t i = 0; i < bytes; i++) out[bytes - 1 - i] = static_cast<char>(value >> (8 * i));
  return out;
}

// A binary list of the given objects (references are 2 bytes, offsets 4).
std::string Binary(const std::vector<std::string>& objects, uint64_t root = 0) {
  std::string out = "bplist00";
  std::vector<uint64_t> offsets;
  for (const std::string& object : objects) {
    // Taken before the object is appended, so entry i is where object i starts; the first is 8,
    // just past the header.
    offsets.push_back(out.size());
    out += object;
  }
  uint64_t table = out.size();
  for (uint64_t offset : offsets) out += BigEndian(offset, 4);
  // The trailer takes 32 bytes: six zeros, the offset size 4, the reference size 2, then the
  // object count, the root index and the table position as 8-byte numbers. The two sizes must
  // agree with the offsets written above and with Ref. A list of one empty array comes to 45
  // bytes: 8 of header, 1 of object, 4 of table and 32 of trailer.
  out += std::string(6, '\0') + '\x04' + '\x02' + BigEndian(objects.size(), 8) +
         BigEndian(root, 8) + BigEndian(table, 8);
  return out;
}

// Keeps only the low 16 bits, so an object number above 65,535 cannot be expressed.
std::string Ref(uint64_t index) { return BigEndian(index, 2); }

// A sized object's marker: the size in the low nibble, or after it.
std::string Marker(uint8_t type, uint64_t size) {
  // An array of two becomes the single byte 0xA2. A size of 15 cannot be stored this way, because
  // that nibble value announces a separate size.
  if (size < 15) return std::string(1, static_cast<char>((type << 4) | size));
  // 0x13 marks an integer of 2^3 = 8 bytes. An array of 5,000 thus starts AF 13, followed by 5,000
  // (0x1388) as eight bytes.
  return std::string(1, static_cast<char>((type << 4) | 0x0F)) + '\x13' + BigEndian(size, 8);
}

// References are indexes into the vector given to Binary, not file offsets, and nothing checks
// them here. An array can therefore name a later object, itself or one that does not exist, which
// is how the cycle and range cases are made.
std::string Array(const std::vector<uint64_t>& refs) {
  std::string out = Marker(0xA, refs.size());
  for (uint64_t ref : refs) out += Ref(ref);
  return out;
}

std::string Ascii(const std::string& text) { return Marker(0x5, text.size()) + text; }

// The marker counts 16-bit units, not bytes or characters: 'a' followed by a surrogate pair has
// size 3 and 6 bytes of contents.
std::string Utf16(const std::vector<uint16_t>& units) {
  std::string out = Marker(0x6, units.size());
  for (uint16_t unit : units) out += BigEndian(unit, 2);
  return out;
}

// Arrays nested depth times, each the only element of the one before.
std::string BinaryNested(size_t depth) {
  std::vector<std::string> objects;
  // Object i refers to object i + 1, so a depth of 3 gives arrays 0 and 1 with one reference each
  // and the empty array 2 that ends the chain. Comparing i + 1 with depth avoids an unsigned
  // underflow at depth 0.
  for (size_t i = 0; i + 1 < depth; i++) objects.push_back(Array({i + 1}));
  objects.push_back(Array({}));
  return Binary(objects);
}

// The bytes are a std::string because binary documents contain NULs; they are passed on with their
// size.
struct Case {
  const char* name;
  std::string bytes;
  Verdict verdict;
};

}  // namespace

TEST(PlistBoundsTest, RefusesHostileShapesAndAdmitsTheirModestForms) {
  // One repetition adds two nodes, the key and its value. 700,000 of them take about 13.3 million
  // bytes, below kMaxBytes, so the node limit is what refuses that document.
  const std::string key = "<key>k</key><true/>";
  // Sizes are chosen so that one bound decides. The wide array has 10,000 elements and is itself a
  // node: 10,001, one too many. 500 pairs of entities are 1,000 entities in 4,000 bytes of text, a
  // cost of 4,000,000 against a limit of 67,108,864, whereas 2^20 entities in 5 MiB go far beyond
  // it. The shared string makes only 5,001 nodes, but 5,000 times 4,096 is 20,480,000 bytes of
  // content, above the 16,777,216 allowed.
  const Case cases[] = {
      {"xml deep", Xml(NestedArrays(300000)), Verdict::kTooDeep},
      {"xml at the depth limit", Xml(NestedArrays(PlistBounds::kMaxDepth)), Verdict::kWithin},
      {"xml one level beyond", Xml(NestedArrays(PlistBounds::kMaxDepth + 1)), Verdict::kTooDeep},
      {"xml an empty container one level beyond", Xml(NestedArrays(PlistBounds::kMaxDepth, "<dict/>")),
       Verdict::kTooDeep},
      {"xml deep without a plist element", NestedArrays(PlistBounds::kMaxDepth + 1), Verdict::kTooDeep},
      {"xml nested plist elements", Xml(Repeat("<plist>", 70) + Repeat("</plist>", 70)), Verdict::kTooDeep},
      {"xml wide", Xml("<array>" + Repeat("<true/>", PlistBounds::kMaxNodes) + "</array>"),
       Verdict::kTooManyNodes},
      {"xml wide within", Xml("<array>" + Repeat("<true/>", 9000) + "</array>"), Verdict::kWithin},
      {"xml flat dictionary", Xml("<dict>" + Repeat(key, 700000) + "</dict>"), Verdict::kTooManyNodes},
      {"xml entities", Xml("<string>" + Repeat("&amp;", 1 << 20) + "</string>"), Verdict::kTooCostly},
      {"xml some entities", Xml("<string>" + Repeat("&lt;&gt;", 500) + "</string>"), Verdict::kWithin},
      // Closing tags hidden in text must not lower the depth that is counted.
      {"xml closes in CDATA",
       Xml(NestedArrays(PlistBounds::kMaxDepth + 1,
                        "<string><![CDATA[" + Repeat("</array>", 10) + "]]></string>")),
       Verdict::kTooDeep},
      {"xml closes in a comment", Xml(NestedArrays(PlistBounds::kMaxDepth + 1, "<!--</array></array>-->")),
       Verdict::kTooDeep},
      {"xml opens in a comment", Xml("<!--" + NestedArrays(100) + "--><true/>"), Verdict::kWithin},
      {"xml opens in a document type",
       "<!DOCTYPE plist [ " + NestedArrays(100) + " ]>" + Xml("<true/>"), Verdict::kWithin},
      {"xml quoted end of instruction", "<?xml a=\"?>\"?>" + Xml("<true/>"), Verdict::kDamaged},
      {"xml quoted end of tag", "<plist a=\"><array>\">" + NestedArrays(3) + "</plist>", Verdict::kDamaged},
      // libplist puts whatever follows an empty root inside it: one level more.
      {"xml a second value after an empty root", Xml("<array/>" + NestedArrays(PlistBounds::kMaxDepth)),
       Verdict::kDamaged},
      {"xml a second value after the wrapper", Xml("<true/>") + "<array/>", Verdict::kDamaged},
      {"xml unknown tag", Xml("<array><bogus/></array>"), Verdict::kDamaged},
      {"xml markup in text", Xml("<string>a<array></array></string>"), Verdict::kDamaged},
      {"xml unclosed text", Xml("<string>abc"), Verdict::kDamaged},
      {"binary deep", BinaryNested(300000), Verdict::kTooDeep},
      {"binary at the depth limit", BinaryNested(PlistBounds::kMaxDepth), Verdict::kWithin},
      {"binary one level beyond", BinaryNested(PlistBounds::kMaxDepth + 1), Verdict::kTooDeep},
      {"binary cycle", Binary({Array({1}), Array({0})}), Verdict::kCycle},
      {"binary self", Binary({Array({0})}), Verdict::kCycle},
      // Each level refers twice to the next: 2^40 nodes in the parsed tree.
      {"binary doubling references",
       [] {
         // The file itself is only 406 bytes, so neither its size nor its 41 levels would refuse
         // it; only counting an object once per reference does.
         std::vector<std::string> objects;
         for (uint64_t i = 0; i < 40; i++) objects.push_back(Array({i + 1, i + 1}));
         objects.push_back(Ascii("x"));
         return Binary(objects);
       }(),
       Verdict::kTooManyNodes},
      // One 4 KB string referenced 5,000 times: 20 MB of copies.
      {"binary shared string", Binary({Array(std::vector<uint64_t>(5000, 1)), Ascii(std::string(4096, 's'))}),
       Verdict::kTooLarge},
      {"binary utf-16 with NUL", Binary({Utf16({'a', 0, 'b'})}), Verdict::kDamaged},
      {"binary lone surrogate", Binary({Utf16({0xD800, 'a'})}), Verdict::kDamaged},
      {"binary utf-16", Binary({Utf16({'a', 0xD83D, 0xDE00})}), Verdict::kWithin},
      {"binary key not a string", Binary({Marker(0xD, 1) + Ref(1) + Ref(1), "\x09"}), Verdict::kDamaged},
      {"binary reference out of range", Binary({Array({7})}), Verdict::kDamaged},
      {"binary array longer than the file", Binary({Marker(0xA, 1u << 30)}), Verdict::kDamaged},
      {"binary truncated", std::string("bplist00") + std::string(20, '\0'), Verdict::kDamaged},
      {"too large", std::string(PlistBounds::kMaxBytes + 1, ' '), Verdict::kTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PlistBounds::Check(c.bytes.data(), c.bytes.size()).verdict, c.verdict)
        << PlistBounds::VerdictText(PlistBounds::Check(c.bytes.data(), c.bytes.size()).verdict);
    Plist parsed = ParsePlist(c.bytes.data(), c.bytes.size());
    // ParsePlist must turn down whatever Check refuses. The deepest cases depend on this, since
    // libplist would recurse once per level. For admitted documents a result is required only of
    // the binary ones.
    if (c.verdict != Verdict::kWithin) {
      EXPECT_FALSE(parsed);
    } else if (c.bytes.find("bplist00") == 0) {
      EXPECT_TRUE(parsed);
    }
  }
}

// What the scan counts must be what libplist builds: for documents that
// use every piece of the syntax, the counts agree with the parsed tree.
TEST(PlistBoundsTest, CountsWhatLibplistBuilds) {
  // The first document holds 20 nodes, keys included, at depth 4. In the binary one both keys
  // share array 3, which counts twice with its three elements: 1 dictionary + 2 keys + 2 x 4 = 11
  // nodes, at depth 2.
  const std::string documents[] = {
      Xml("<dict><key>CFBundleIdentifier</key><string>org.example.app</string>"
          "<key>CFBundleURLTypes</key><array><dict><key>CFBundleURLSchemes</key>"
          "<array><string>http</string><string>https</string></array></dict></array>"
          "<key>n</key><integer>7</integer><key>r</key><real>1.5</real><key>on</key><false/>"
          "<key>d</key><data>AAEC</data><key>t</key><date>2020-01-01T00:00:00Z</date></dict>"),
      "<?xml version=\"1.0\"?>\n<!DOCTYPE plist PUBLIC \"-//A//DTD PLIST 1.0//EN\" \"x.dtd\">\n"
      "<!-- a <dict> in a comment -->\n<plist version=\"1.0\"><array>"
      "<string><![CDATA[<dict></dict>]]> &lt;&#x41;&#66;<!-- c --></string>"
      "<array/><dict/><string/><true/></array></plist>",
      "<!DOCTYPE plist [ <!ENTITY x \"<array>\"> ]><plist><dict><key>a&amp;b</key>"
      "<array><array><integer>1</integer></array></array></dict></plist>",
      Binary({Marker(0xD, 2) + Ref(1) + Ref(2) + Ref(3) + Ref(3), Ascii("a"), Utf16({'b', 0xE9}),
              Array({4, 4, 5}), "\x11\x01\x00", "\x23" + std::string(8, '\0')}),
  };
  for (const std::string& document : documents) {
    SCOPED_TRACE(document.substr(0, 60));
    PlistBounds::Measure measure = PlistBounds::Check(document.data(), document.size());
    // Stops here on a refusal, because the counts then reach only to the point of refusal and
    // could not match a whole tree.
    ASSERT_EQ(measure.verdict, Verdict::kWithin);
    Plist parsed = ParsePlist(document.data(), document.size());
    ASSERT_TRUE(parsed);
    const bvtesting::PlistShape shape = bvtesting::ShapeOf(parsed.get());
    EXPECT_EQ(measure.nodes, shape.nodes);
    EXPECT_EQ(measure.depth, shape.depth);
  }
}

// No particular verdict is expected for a cut document: the test passes when Check returns for
// each length, from 0 to the full size.
TEST(PlistBoundsTest, AnyBytesGiveAVerdict) {
  // Truncations of valid documents at every length.
  const std::string documents[] = {
      Xml("<dict><key>a</key><array><string><![CDATA[x]]>&amp;</string></array></dict>"),
      Binary({Array({1, 2}), Ascii("abc"), Utf16({'d'})}),
  };
  for (const std::string& document : documents) {
    for (size_t n = 0; n <= document.size(); n++) {
      PlistBounds::Measure measure = PlistBounds::Check(document.data(), n);
      // Only prefixes that Check admits reach the parser, as in real use; the result is dropped
      // because returning at all is what counts.
      if (measure.verdict == Verdict::kWithin) (void)ParsePlist(document.data(), n);
    }
  }
}
