#include "platform/IconTheme.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

using platform::IconTheme;

namespace {

class IconThemeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/bv-icons-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    base_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(base_); }

  void Write(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(base_ + "/" + path).parent_path());
    std::ofstream(base_ + "/" + path) << text;
  }
  // A theme whose folders are "<size>x<size>/apps" of the given sizes.
  void Theme(const std::string& name, const std::string& inherits, const std::vector<int>& sizes,
             const std::string& extraSections = "") {
    std::string folders, sections;
    for (int s : sizes) {
      const std::string folder = std::to_string(s) + "x" + std::to_string(s) + "/apps";
      folders += folder + ",";
      sections += "[" + folder + "]\nSize=" + std::to_string(s) + "\nType=Fixed\n\n";
    }
    Write(name + "/index.theme", "[Icon Theme]\nName=" + name + "\nInherits=" + inherits + "\nDirectories=" + folders +
                                     "\n\n" + sections + extraSections);
  }
  void Icon(const std::string& theme, int size, const std::string& name) {
    Write(theme + "/" + std::to_string(size) + "x" + std::to_string(size) + "/apps/" + name + ".png", "png");
  }
  std::optional<std::string> Find(const std::string& name, const std::string& theme = "Top") {
    auto path = IconTheme::Find(name, 32, theme, {base_});
    if (path) path = path->substr(base_.size() + 1);
    return path;
  }

  std::string base_;
};

TEST_F(IconThemeTest, ExactSizeThenClosestThenInheritedThemesThenHicolor) {
  Theme("Top", "Middle", {16, 32, 48});
  Theme("Middle", "hicolor", {32});
  Theme("hicolor", "", {32, 64});
  Icon("Top", 16, "exact");
  Icon("Top", 32, "exact");
  Icon("Top", 48, "exact");
  Icon("Top", 16, "closest");
  Icon("Top", 48, "closest");
  Icon("Middle", 32, "closest");  // the theme's own closest size comes first
  Icon("Middle", 32, "inherited");
  Icon("hicolor", 64, "inherited");
  Icon("hicolor", 64, "fallback");
  struct Case {
    const char* name;
    std::optional<std::string> path;
  } cases[] = {
      {"exact", "Top/32x32/apps/exact.png"},
      {"closest", "Top/48x48/apps/closest.png"},  // 16 and 48 equally far: the larger
      {"inherited", "Middle/32x32/apps/inherited.png"},
      {"fallback", "hicolor/64x64/apps/fallback.png"},
      {"missing", std::nullopt},
      {"../exact", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(Find(c.name), c.path) << c.name;
  // A theme without an index still reaches hicolor.
  EXPECT_EQ(Find("fallback", "NoSuchTheme"), "hicolor/64x64/apps/fallback.png");
}

TEST_F(IconThemeTest, FolderKindsScalesAndUnsafeFolders) {
  Write("Top/index.theme",
        "[Icon Theme]\nDirectories=scal,thr,big@2,../escape,/abs,nosize\n"
        "[scal]\nSize=16\nMinSize=8\nMaxSize=40\nType=Scalable\n"
        "[thr]\nSize=30\nThreshold=1\n"
        "[big@2]\nSize=16\nScale=2\n"
        "[../escape]\nSize=32\n[/abs]\nSize=32\n[nosize]\nType=Fixed\n");
  Write("Top/scal/s.png", "");
  Write("Top/thr/t.png", "");
  Write("Top/big@2/b.png", "");
  Write("escape/e.png", "");
  Write("Top/nosize/n.png", "");
  EXPECT_EQ(Find("s"), "Top/scal/s.png");
  EXPECT_EQ(Find("t"), "Top/thr/t.png");  // 30 with threshold 1 does not match 32, but is the closest
  EXPECT_EQ(Find("b"), std::nullopt);
  EXPECT_EQ(Find("e"), std::nullopt);
  EXPECT_EQ(Find("n"), std::nullopt);
}

TEST_F(IconThemeTest, TheWalkIsBounded) {
  // Themes that inherit each other in a ring, and one with a long chain of
  // parents: each theme is read once, and no more than the bound.
  Theme("Top", "Ring", {32});
  Theme("Ring", "Top,Ring", {32});
  EXPECT_EQ(Find("nothing"), std::nullopt);
  for (size_t i = 0; i < 3 * IconTheme::kMaxThemes; i++) {
    Theme("T" + std::to_string(i), "T" + std::to_string(i + 1), {32});
  }
  Icon("T" + std::to_string(2 * IconTheme::kMaxThemes), 32, "far");
  Icon("T3", 32, "near");
  EXPECT_EQ(Find("near", "T0"), "T3/32x32/apps/near.png");
  EXPECT_EQ(Find("far", "T0"), std::nullopt);
  // An index far beyond its bound is not read.
  Write("Huge/index.theme", "[Icon Theme]\nDirectories=32x32/apps\n[32x32/apps]\nSize=32\n" + std::string(2 << 20, '#'));
  Icon("Huge", 32, "h");
  EXPECT_EQ(Find("h", "Huge"), std::nullopt);
}

}  // namespace
