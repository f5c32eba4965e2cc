#include "platform/IconTheme.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

class IconThemeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "bvicons-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  void Write(const std::string& path, const std::string& text) {
    std::filesystem::path p = root_ + "/" + path;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  // A theme with the icon in folders of the given sizes.
  void Theme(const std::string& name, std::initializer_list<int> sizes, const std::string& inherits = "") {
    std::string dirs, groups;
    for (int size : sizes) {
      std::string dir = std::to_string(size) + "x" + std::to_string(size) + "/apps";
      dirs += (dirs.empty() ? "" : ",") + dir;
      groups += "[" + dir + "]\nSize=" + std::to_string(size) + "\nType=Fixed\n";
      Write(name + "/" + dir + "/app.png", "png");
    }
    Write(name + "/index.theme", "[Icon Theme]\nName=" + name + "\nDirectories=" + dirs + "\n" +
                                     (inherits.empty() ? "" : "Inherits=" + inherits + "\n") + groups);
  }
  std::string Found(uint32_t size = 32) { return platform::FindThemeIcon("app", size, root_).value_or("none"); }

  std::string root_;
};

TEST_F(IconThemeTest, NearestSizeOfTheFirstThemeThatHasIt) {
  Theme("default", {}, "Mine");
  Theme("Mine", {16, 48, 24});
  Theme("Adwaita", {32});
  EXPECT_EQ(root_ + "/Mine/24x24/apps/app.png", Found()) << "the inherited theme before the fallbacks";
  EXPECT_EQ(root_ + "/Mine/48x48/apps/app.png", Found(64));
}

TEST_F(IconThemeTest, FallsBackToAdwaitaThenHicolor) {
  Theme("hicolor", {32});
  EXPECT_EQ(root_ + "/hicolor/32x32/apps/app.png", Found()) << "no default theme at all";
  Theme("Adwaita", {16});
  EXPECT_EQ(root_ + "/Adwaita/16x16/apps/app.png", Found());
}

TEST_F(IconThemeTest, ReadsIndexesWithBlanksAroundTheEqualsSign) {
  // Key files allow blanks on either side of '='; hand-written themes use them.
  Write("default/index.theme", "[Icon Theme]\r\nInherits = Mine\r\n");
  Write("Mine/index.theme", "[Icon Theme]\nDirectories =\t24x24/apps\n[24x24/apps]\nSize = 24\n");
  Write("Mine/24x24/apps/app.png", "png");
  EXPECT_EQ(root_ + "/Mine/24x24/apps/app.png", Found());
}

TEST_F(IconThemeTest, HostileThemesCostLittleAndFindNothing) {
  // Themes that inherit each other in a ring, names that leave the folder,
  // a folder list of a hundred thousand entries, an icon name with a slash.
  Theme("default", {}, "A,../../etc,/abs");
  Theme("A", {}, "B");
  Theme("B", {}, "A,default");
  std::string many = "[Icon Theme]\nDirectories=";
  for (int i = 0; i < 100000; ++i) many += "d" + std::to_string(i) + ",";
  Write("Adwaita/index.theme", many + "\n");
  EXPECT_EQ("none", Found());
  EXPECT_FALSE(platform::FindThemeIcon("../A/index", 32, root_));
}

TEST_F(IconThemeTest, TheFallbacksAreSearchedAfterAnyNumberOfInheritedThemes) {
  std::string many;
  for (int i = 0; i < 40; ++i) {
    Theme("T" + std::to_string(i), {});
    many += "T" + std::to_string(i) + ",";
  }
  Theme("default", {}, many);
  Theme("hicolor", {32});
  EXPECT_EQ(root_ + "/hicolor/32x32/apps/app.png", Found());
}

TEST_F(IconThemeTest, AnIndexThatIsNoFileIsNoTheme) {
  // A pipe nobody writes to would block the reader for ever; a folder
  // reads as nothing. The search goes on to the next theme.
  std::filesystem::create_directories(root_ + "/default");
  ASSERT_EQ(0, mkfifo((root_ + "/default/index.theme").c_str(), 0644));
  std::filesystem::create_directories(root_ + "/Adwaita/index.theme");
  Theme("hicolor", {32});
  EXPECT_EQ(root_ + "/hicolor/32x32/apps/app.png", Found());
}

}  // namespace
