/*
 * Checks the ELF reader against a real executable that objcopy has given an "__info_plist"
 * section. ToolImage builds that image; the tests read it back whole, then cut it short, flip
 * header bytes or rewrite single header fields with Put and Get. Damaged images either have to
 * give null or, where the outcome depends on the byte hit, merely let the call return. The tests
 * need objcopy, /bin/true and a writable /tmp.
 */
#include "platform/EmbeddedInfo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace platform {
namespace {

const char kToolInfo[] =
    "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
    "<key>CFBundleIdentifier</key><string>com.example.Tool</string></dict></plist>";

// Returns a copy of /bin/true carrying info as its section, or an empty vector when objcopy fails,
// which callers assert on first. The bytes are loaded before the folder is removed, so nothing
// stays on disk.
std::vector<uint8_t> ToolImage(const std::string& info = kToolInfo) {
  char tmpl[] = "/tmp/bvinfoXXXXXX";
  std::string dir = mkdtemp(tmpl);
  // The temporary stream closes at the end of this statement, so the document is fully written
  // before objcopy reads it.
  std::ofstream(dir + "/info.plist") << info;
  int rc = system(("objcopy --add-section __info_plist=" + dir + "/info.plist /bin/true " + dir + "/tool").c_str());
  std::ifstream in(dir + "/tool", std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  system(("rm -rf " + dir).c_str());
  return rc == 0 ? bytes : std::vector<uint8_t>{};
}

TEST(EmbeddedInfo, FindsTheSectionAndSurvivesDamage) {
  std::vector<uint8_t> image = ToolImage();
  ASSERT_FALSE(image.empty()) << "objcopy is needed";
  Plist info = EmbeddedInfoDictionaryInImage(image.data(), image.size());
  EXPECT_EQ("com.example.Tool", DictString(info.get(), "CFBundleIdentifier").value_or(""));
  // A plain executable has none; nor has its own process image's file here.
  EXPECT_EQ(nullptr, EmbeddedInfoDictionary("/bin/true"));
  EXPECT_EQ(nullptr, EmbeddedInfoDictionary("/nonexistent"));
  // This one opens, but it is not a regular file, so the reader turns it away after fstat.
  EXPECT_EQ(nullptr, EmbeddedInfoDictionary("/dev/null"));
  // Every truncation, and a byte flipped in each header position.
  for (size_t n = 0; n < image.size(); n += 97) EmbeddedInfoDictionaryInImage(image.data(), n);
  // The 64-bit header is 64 bytes long. No result is asserted, since some positions, such as the
  // entry point at 24, are not read and leave the section findable.
  for (size_t at = 0; at < 64; ++at) {
    std::vector<uint8_t> bad = image;
    bad[at] ^= 0xFF;
    EmbeddedInfoDictionaryInImage(bad.data(), bad.size());
  }
}

// Little-endian 64-bit ELF header fields.
void Put(std::vector<uint8_t>& image, size_t at, uint64_t value, size_t bytes) {
  // Lowest byte first: 4096 in two bytes is stored as 0x00, 0x10.
  for (size_t i = 0; i < bytes; ++i) image[at + i] = static_cast<uint8_t>(value >> (8 * i));
}
uint64_t Get(const std::vector<uint8_t>& image, size_t at, size_t bytes) {
  uint64_t value = 0;
  // The byte is widened before the shift; as an int it could not be shifted by 32 or more.
  for (size_t i = 0; i < bytes; ++i) value |= uint64_t{image[at + i]} << (8 * i);
  return value;
}

TEST(EmbeddedInfo, RefusesSectionTablesOfUnusualShape) {
  std::vector<uint8_t> image = ToolImage();
  ASSERT_FALSE(image.empty()) << "objcopy is needed";
  // The offsets 40, 58, 60 and 62 used below hold only for the 64-bit header.
  ASSERT_EQ(image[4], 2);  // 64-bit
  const uint64_t shoff = Get(image, 40, 8);
  const uint64_t count = Get(image, 60, 2);
  // The same table with each entry padded to a larger size: a reader that
  // takes any entry size reads count * 65535 bytes of a planted file.
  std::vector<uint8_t> padded = image;
  const size_t wide = 4096;
  // Cuts the file where the table starts, then adds count zeroed slots of 4096 bytes, each of
  // which gets its old 64-byte entry at the front.
  padded.resize(shoff);
  padded.resize(shoff + count * wide, 0);
  for (size_t i = 0; i < count; ++i) {
    std::copy(image.begin() + shoff + i * 64, image.begin() + shoff + (i + 1) * 64,
              padded.begin() + shoff + i * wide);
  }
  // Header and table now agree on 4096, so the refusal comes from the entry size itself and not
  // from a mismatch.
  Put(padded, 58, wide, 2);
  EXPECT_EQ(nullptr, EmbeddedInfoDictionaryInImage(padded.data(), padded.size()));
  const struct {
    const char* name;
    size_t at, bytes;
    uint64_t value;
  } cases[] = {
      {"entries too small", 58, 2, 32},
      {"entries beyond the file", 60, 2, 0xFFFF},
      {"table beyond the file", 40, 8, image.size()},
      {"name table out of range", 62, 2, count},
  };
  // Each case trips a different check: 32 is not 64; 65,535 entries pass the count limit but need
  // 4,194,240 bytes; a table at the very end has no room for its entries; and the last valid name
  // table index is count - 1.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bad = image;
    Put(bad, c.at, c.value, c.bytes);
    EXPECT_EQ(nullptr, EmbeddedInfoDictionaryInImage(bad.data(), bad.size()));
  }
}

// The embedded list is bounded like any other: a deep one reads as none.
TEST(EmbeddedInfo, RefusesADeepEmbeddedList) {
  // The list is well formed and about 750,000 bytes long, below the 1 MB section limit, so its
  // depth is what makes it unreadable.
  std::string deep = "<plist><dict>";
  for (int i = 0; i < 30000; ++i) deep += "<key>k</key><dict>";
  for (int i = 0; i < 30000; ++i) deep += "</dict>";
  deep += "</dict></plist>";
  std::vector<uint8_t> image = ToolImage(deep);
  ASSERT_FALSE(image.empty()) << "objcopy is needed";
  EXPECT_EQ(nullptr, EmbeddedInfoDictionaryInImage(image.data(), image.size()));
}

}  // namespace
}  // namespace platform
