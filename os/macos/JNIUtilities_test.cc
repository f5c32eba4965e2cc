/*
 * Checks the string helpers on plain values and, through a fake Java VM, on Java strings and the
 * thrown exception. The tables pair UTF-8 with UTF-16 and cover one to four byte characters as
 * well as malformed input. Tests that create Java references delete them and end by expecting a
 * live count of zero, which also catches references leaked inside the helpers.
 */
#include "JNIUtilities.h"

#include <gtest/gtest.h>

#include "testing/FakeJavaVM.h"

namespace brevak {
namespace {

TEST(JNIUtilities, StringsRoundTripThroughUtf16) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {{"", u""},
               {"com.example.App", u"com.example.App"},
               {"\xc3\xa9l\xc3\xa8ve", u"\u00e9l\u00e8ve"},
               {"\xf0\x9f\x98\x80", u"\U0001F600"}};
  // Each row is checked in both directions, so its two columns must be exact equivalents.
  for (const Case& c : cases) {
    EXPECT_EQ(c.utf16, OSStringFromUTF8(c.utf8));
    EXPECT_EQ(c.utf8, OSStringToUTF8(c.utf16));
  }
  // Malformed bytes: overlong, truncated, lone continuation, surrogate.
  EXPECT_EQ(u"\uFFFD\uFFFDa", OSStringFromUTF8("\xc0\xaf" "a"));
  // Truncation costs one U+FFFD per leftover byte, not one for the whole sequence.
  EXPECT_EQ(u"a\uFFFD\uFFFD", OSStringFromUTF8("a\xe2\x82"));
  // These bytes would decode to the surrogate D800, which UTF-8 may not encode.
  EXPECT_EQ(u"\uFFFD\uFFFD\uFFFD", OSStringFromUTF8("\xed\xa0\x80"));
}

TEST(JNIUtilities, CaseInsensitiveEquality) {
  EXPECT_TRUE(OSStringEqualsIgnoringCase(u"COM.Example.app", u"com.example.APP"));
  EXPECT_TRUE(OSStringEqualsIgnoringCase(u"\u00c9cole", u"\u00e9COLE"));
  EXPECT_FALSE(OSStringEqualsIgnoringCase(u"com.example.app", u"com.example.ap"));
  // The signs D7 and F7 are 32 apart like a letter pair, yet must stay distinct.
  EXPECT_FALSE(OSStringEqualsIgnoringCase(u"a\u00d7", u"a\u00f7"));
}

TEST(JNIUtilities, JavaStringsAndTheException) {
  testing::FakeJavaVM vm;
  JNIEnv* env = vm.env();
  EXPECT_EQ(nullptr, OSJStringCreateFromCFString(env, nullptr));
  EXPECT_FALSE(OSCFStringCreateFromJString(env, nullptr));
  std::u16string text = u"\u00e9t\U0001F600";
  jstring j = OSJStringCreateFromCFString(env, &text);
  ASSERT_NE(nullptr, j);
  // The text includes a surrogate pair, so this shows that units come back unchanged.
  EXPECT_EQ(text, OSCFStringCreateFromJString(env, j));
  env->DeleteLocalRef(j);
  OSUtilsThrowUnsupportedOSException(env);
  EXPECT_TRUE(env->ExceptionCheck());
  env->ExceptionClear();
  EXPECT_EQ("throw This OS does not support this call!", vm.calls().back());
  // Besides j, this covers the class reference that the throwing helper looks up and must delete.
  EXPECT_EQ(0u, vm.liveLocalRefs());
}

TEST(JNIUtilities, JavaStringsAsUtf8) {
  testing::FakeJavaVM vm;
  JNIEnv* env = vm.env();
  EXPECT_FALSE(OSUTF8CreateFromJString(env, nullptr));
  struct Case {
    std::u16string units;
    std::optional<std::string> utf8;
  } cases[] = {
      {u"", ""},
      {u"\u00e9t\U0001F600", "\xc3\xa9t\xf0\x9f\x98\x80"},
      // Unpaired surrogates have no UTF-8 form: nothing, not a U+FFFD.
      {std::u16string(u"a") + char16_t(0xD800), std::nullopt},
      {std::u16string(u"a") + char16_t(0xDC00) + u"b", std::nullopt},
      {std::u16string(1, char16_t(0xD83D)) + u"x", std::nullopt},
  };
  for (const Case& c : cases) {
    // Creation copies units without validation, so the unpaired surrogates reach the conversion
    // under test.
    jstring j = OSJStringCreateFromCFString(env, &c.units);
    ASSERT_NE(nullptr, j);
    EXPECT_EQ(c.utf8, OSUTF8CreateFromJString(env, j));
    env->DeleteLocalRef(j);
  }
  // From UTF-8: malformed bytes become U+FFFD, as OSStringFromUTF8 has it.
  jstring j = OSJStringCreateFromUTF8(env, "\xc3\xa9\xff" "a");
  ASSERT_NE(nullptr, j);
  // C3 A9 decodes to one character, while FF can never start a sequence and is replaced without
  // disturbing the "a" after it.
  EXPECT_EQ(u"\u00e9\uFFFDa", OSCFStringCreateFromJString(env, j));
  env->DeleteLocalRef(j);
  EXPECT_EQ(0u, vm.liveLocalRefs());
}

}  // namespace
}  // namespace brevak
