/*
 * Checks bundle parsing on a temporary bundle, then the registry's search on a populated
 * /Applications. Both tests write real bundle folders with small XML property lists and compare
 * what the library reads back. The registry test replaces /Applications, so it runs only when the
 * sandbox variable is set.
 */
#include "platform/AppRegistry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

using namespace platform;

namespace {

void WriteBundle(const std::string& path, const std::string& info_body) {
  // ASSERT_EQ returns from this helper only, not from the calling test, and needs the function to
  // return void.
  ASSERT_EQ(system(("mkdir -p '" + path + "/Contents/MacOS'").c_str()), 0);
  std::ofstream(path + "/Contents/Info.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" << info_body
      << "</dict></plist>\n";
}

// The scheme is in capitals here while the tests ask for "http", which exercises the comparison
// without regard to case.
std::string HttpTypes() {
  return "<key>CFBundleURLTypes</key><array><dict><key>CFBundleURLSchemes</key>"
         "<array><string>HTTP</string><string>https</string></array></dict></array>";
}

bool InSandbox() { return getenv("BV_SANDBOX") != nullptr; }

}  // namespace

TEST(BundleTest, ReadsInfoAndLayout) {
  // mkdtemp writes the generated name over the X characters, so this has to be a writable array
  // and not a string literal.
  char name[] = "/tmp/bundletest.XXXXXX";
  std::string folder = mkdtemp(name);
  std::string app = folder + "/Browser.app";
  WriteBundle(app,
              "<key>CFBundleIdentifier</key><string>org.example.Browser</string>"
              "<key>CFBundleExecutable</key><string>browser</string>"
              "<key>CFBundleSignature</key><string>MOZB</string>"
              "<key>CFBundlePackageType</key><string>APPL</string>" +
                  HttpTypes());
  // Opened with a trailing slash to show that path() comes back without it.
  auto bundle = Bundle::Open(app + "/");
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->path(), app);
  EXPECT_EQ(bundle->Identifier(), "org.example.Browser");
  EXPECT_EQ(bundle->ExecutablePath(), app + "/Contents/MacOS/browser");
  EXPECT_EQ(bundle->Signature(), "MOZB");
  EXPECT_EQ(bundle->PackageType(), "APPL");
  // Neither display name key is in the property list, so the name comes from the folder
  // "Browser.app".
  EXPECT_EQ(bundle->DisplayName(), "Browser");
  EXPECT_TRUE(bundle->HandlesURLScheme("http"));
  EXPECT_FALSE(bundle->HandlesURLScheme("ftp"));

  auto by_exe = Bundle::ForExecutable(app + "/Contents/MacOS/browser");
  ASSERT_TRUE(by_exe);
  EXPECT_EQ(by_exe->path(), app);
  EXPECT_FALSE(Bundle::ForExecutable("/usr/bin/true"));
  // An executable must sit directly in Contents/MacOS; one folder further down does not match.
  EXPECT_FALSE(Bundle::ForExecutable(app + "/Contents/MacOS/sub/browser"));
  EXPECT_FALSE(Bundle::Open(folder + "/Missing.app"));
  system(("rm -rf " + folder).c_str());
}

TEST(AppRegistryTest, FindsBundlesUnderApplicationsBySchemeAndIdentifier) {
  if (!InSandbox()) GTEST_SKIP() << "needs the sandbox (writes /Applications)";
  system("rm -rf /Applications && mkdir -p /Applications");
  // B is written before A, so the order expected below can't come from the order of creation.
  WriteBundle("/Applications/B.app", "<key>CFBundleIdentifier</key><string>org.b</string>" + HttpTypes());
  WriteBundle("/Applications/A.app", "<key>CFBundleIdentifier</key><string>org.a</string>" + HttpTypes());
  // One folder down, with capitals in its identifier and no URL types: it counts among all
  // applications but not among those for "http".
  WriteBundle("/Applications/Tools/C.app", "<key>CFBundleIdentifier</key><string>Org.C</string>");
  // Nothing inside a bundle counts, and a damaged one is skipped.
  WriteBundle("/Applications/A.app/Contents/Inner.app", "<key>CFBundleIdentifier</key><string>org.inner</string>");
  system("mkdir -p /Applications/Broken.app/Contents && echo junk > /Applications/Broken.app/Contents/Info.plist");

  auto http = AppRegistry::ApplicationsForURLScheme("http");
  ASSERT_EQ(http.size(), 2u);
  EXPECT_EQ(http[0].path(), "/Applications/A.app");
  EXPECT_EQ(http[1].path(), "/Applications/B.app");
  // A, B and C; Inner lies inside a bundle and Broken has no readable dictionary.
  EXPECT_EQ(AppRegistry::AllApplications().size(), 3u);
  auto c = AppRegistry::ApplicationWithIdentifier("org.c");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->path(), "/Applications/Tools/C.app");
  EXPECT_FALSE(AppRegistry::ApplicationWithIdentifier("org.inner"));
}
