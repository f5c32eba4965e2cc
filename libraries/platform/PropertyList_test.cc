/*
 * Exercises the property-list layer through real files in fresh temporary folders and through
 * bytes in memory. The file tests write or plant something at a path, call the reader or writer,
 * and then look at the result with plain system calls or by reading it back. The last test feeds
 * broken and random bytes to the parser, where the point is that it returns at all.
 */
#include "platform/PropertyList.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

using namespace platform;

namespace {
// mkdtemp fills in the X's in place, so the name must be a writable array. Each test removes its
// folder at its end.
std::string TempFolder() {
  char name[] = "/tmp/plisttest.XXXXXX";
  return mkdtemp(name);
}
}  // namespace

TEST(PropertyListTest, WritesAtomicallyWithModeAndReadsBack) {
  std::string folder = TempFolder();
  std::string path = folder + "/settings.plist";
  Plist root = NewDict();
  DictSet(root.get(), "identifier", NewString("com.example"));
  DictSet(root.get(), "level", NewUInt(2));
  DictSet(root.get(), "on", NewBool(true));
  std::string error;
  ASSERT_TRUE(WritePlistFileAtomically(path, root.get(), 0600, &error)) << error;

  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask leaves the permission bits and drops the file type.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  Plist back = ReadPlistFile(path, &error);
  ASSERT_TRUE(back) << error;
  EXPECT_TRUE(PlistEqual(root.get(), back.get()));
  EXPECT_EQ(DictString(back.get(), "identifier"), "com.example");
  EXPECT_EQ(DictUInt(back.get(), "level"), 2u);
  EXPECT_EQ(DictBool(back.get(), "on"), true);
  EXPECT_FALSE(DictString(back.get(), "level"));  // wrong type is nothing
  system(("rm -rf " + folder).c_str());
}

TEST(PropertyListTest, ReplacesAPlantedLinkInsteadOfWritingThroughIt) {
  std::string folder = TempFolder();
  std::string victim = folder + "/victim";
  // The temporary stream closes at the end of the statement, so the text is in the file before the
  // link is made.
  std::ofstream(victim) << "keep";
  std::string path = folder + "/settings.plist";
  ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
  Plist root = NewDict();
  ASSERT_TRUE(WritePlistFileAtomically(path, root.get(), 0600));
  struct stat st;
  // lstat looks at path itself; stat would follow a link and report a regular file even if the
  // link were still there.
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  std::ifstream in(victim);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "keep");
  system(("rm -rf " + folder).c_str());
}

TEST(PropertyListTest, AFileBeyondTheBoundsIsDamagedAndSaysWhy) {
  std::string folder = TempFolder();
  std::string path = folder + "/Info.plist";
  std::string deep;
  // The 100 arrays are also never closed, yet the expected error names the depth, so the bounds
  // check must report that first.
  for (int i = 0; i < 100; i++) deep += "<array>";
  std::ofstream(path) << "<plist version=\"1.0\">" << deep << "</plist>";
  std::string error;
  EXPECT_FALSE(ReadPlistFile(path, &error));
  EXPECT_EQ(error, "property list nested too deep: " + path);
  std::ofstream(path) << "<plist version=\"1.0\"><dict><key>a</key></plist>";
  EXPECT_FALSE(ReadPlistFile(path, &error));
  EXPECT_EQ(error, "damaged property list: " + path);
  system(("rm -rf " + folder).c_str());
}

TEST(PropertyListTest, DamagedOrMissingInputIsNullWithAReason) {
  std::string error;
  EXPECT_FALSE(ReadPlistFile("/nonexistent/x.plist", &error));
  EXPECT_NE(error.find("cannot open"), std::string::npos);
  const char* bad[] = {"", "<plist", "bplist00\xff\xff", "<?xml version=\"1.0\"?><plist><dict><key>a",
                       "<plist><dict><key>a</key></dict></plist>"};
  for (const char* text : bad) {
    // No result is asserted, since libplist decides which fragments it takes.
    Plist p = ParsePlist(text, strlen(text));
    if (p) {
      // libplist may accept some partial documents; they must still be usable.
      (void)PlistToXml(p.get());
    }
  }
  // Random bytes never crash the reader.
  std::mt19937 rng(7);
  // The fixed seed gives the same 2000 inputs on every run, from 0 to 199 random bytes before the
  // header is put in.
  for (int i = 0; i < 2000; i++) {
    std::string bytes(rng() % 200, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    // Odd rounds start with the binary header so that they get past format detection. Input
    // shorter than 8 bytes grows: 3 bytes become the 8 of the header.
    if (i % 2) bytes.replace(0, std::min<size_t>(8, bytes.size()), "bplist00");
    Plist p = ParsePlist(bytes.data(), bytes.size());
    (void)p;
  }
}
