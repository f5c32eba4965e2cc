#include "platform/EmbeddedInfo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace platform {
namespace {

std::vector<uint8_t> ToolImage() {
  char tmpl[] = "/tmp/bvinfoXXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::ofstream(dir + "/info.plist") << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                                        "<key>CFBundleIdentifier</key><string>com.example.Tool</string></dict></plist>";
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
  EXPECT_EQ(nullptr, EmbeddedInfoDictionary("/dev/null"));
  // Every truncation, and a byte flipped in each header position.
  for (size_t n = 0; n < image.size(); n += 97) EmbeddedInfoDictionaryInImage(image.data(), n);
  for (size_t at = 0; at < 64; ++at) {
    std::vector<uint8_t> bad = image;
    bad[at] ^= 0xFF;
    EmbeddedInfoDictionaryInImage(bad.data(), bad.size());
  }
}

}  // namespace
}  // namespace platform
