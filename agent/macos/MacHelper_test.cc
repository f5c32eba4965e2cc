/*
 * Checks the parts of MacHelper that need no service or desktop: joining folders, validating UTF-8
 * and reading the login name. The first two are static and run from tables of cases, while the
 * last needs a helper object.
 */
#include "agent/macos/MacHelper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Brevak::macos::MacHelper;

TEST(MacHelperTest, JoinsBrowserFoldersWithoutEmptyEntries) {
  // With its terminator this path fills the 1024-byte limit exactly, so one more byte makes
  // too_long.
  std::string longest(1023, 'a');
  longest[0] = '/';
  std::string too_long = longest + "b";
  struct Case {
    std::vector<std::string> folders;
    std::string joined;
  } cases[] = {
      {{"/Applications/Browser.app/Contents/MacOS"}, "/Applications/Browser.app/Contents/MacOS"},
      {{"/b", "/a"}, "/b:/a"},
      {{too_long, "/a", too_long, "/b"}, "/a:/b"},
      {{too_long}, ""},
      {{longest}, longest},
      {{"/x:y", "/z"}, "/z"},  // a ':' would split the entry
      {{"", "/z", ""}, "/z"},
  };
  for (const Case& c : cases) EXPECT_EQ(MacHelper::JoinBrowserFolders(c.folders), c.joined);

  // The whole list stays within what the service accepts.
  std::vector<std::string> many(40, longest);
  std::string joined = MacHelper::JoinBrowserFolders(many);
  EXPECT_LE(joined.size() + 5, 32768u);
  // 31 paths and 30 separators make 31743 bytes. Another path would add 1024 and reach 32767,
  // above the 32763 left once the typed string's five bytes are taken from 32768.
  EXPECT_EQ(joined.size(), 31u * 1023 + 30);
}

// The refused cases cover an impossible lead byte, a cut sequence, overlong forms, a surrogate, a
// value above 0x10FFFF and a stray continuation byte. Empty text is valid.
TEST(MacHelperTest, ValidatesUTF8) {
  struct Case {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"Hello", true},          {"gr\xc3\xbc\xc3\x9f" "e", true}, {"\xe2\x82\xac", true},
      {"\xf0\x9f\x98\x80", true}, {"\xff", false},                {"\xc3", false},
      {"\xc0\xaf", false},      {"\xe0\x80\xaf", false},          {"\xed\xa0\x80", false},
      {"\xf4\x90\x80\x80", false}, {"\x80", false},               {"", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MacHelper::IsValidUTF8(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), c.valid)
        << c.bytes;
  }
}

TEST(MacHelperTest, UserNameIsTheRealUsersLogin) {
  auto helper = CXX::Ref<MacHelper>::Adopt(MacHelper::Create());
  auto name = CXX::Ref<CXX::Buffer>::Adopt(helper->CopyUserName());
  // CopyUserName returns null when the lookup fails, so this must hold before Size is called.
  ASSERT_TRUE(name);
  EXPECT_GT(name->Size(), 0u);
}
