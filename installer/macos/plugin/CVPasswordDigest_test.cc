/*
 * Checks the digest, the UTF-8 cleaning and the UTF-16 count against fixed values, and the digest
 * also against Python's hashlib run as a child process. The bytes travel to Python as hexadecimal,
 * so spaces and non-ASCII bytes need no quoting. When Python gives no answer, the length check on
 * its output fails first.
 */
#include "CVPasswordDigest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// The double SHA-1 computed by an independent implementation: Python's
// hashlib, fed the same bytes in hexadecimal.
std::string PythonDoubleSha1(const std::string& bytes) {
  std::string hex;
  for (unsigned char c : bytes) {
    char d[3];
    snprintf(d, sizeof d, "%02x", c);
    hex += d;
  }
  std::string command =
      "python3 -c 'import hashlib,sys; b=bytes.fromhex(sys.argv[1]); "
      "print(hashlib.sha1(hashlib.sha1(b).digest()).hexdigest())' '" + hex + "'";
  FILE* p = popen(command.c_str(), "r");
  if (!p) return "";
  char out[128] = {};
  if (!fgets(out, sizeof out, p)) out[0] = 0;
  pclose(p);
  std::string text(out);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

TEST(CVPasswordDigest, MatchesAnIndependentDoubleSha1) {
  // Fixed vectors, computed with
  //   python3 -c "import hashlib; print(hashlib.sha1(hashlib.sha1(b'tiger').digest()).hexdigest())"
  EXPECT_EQ(CVPasswordDigest("tiger"), "f2136992702f10c688488322d253433eccbc6af7");
  EXPECT_EQ(CVPasswordDigest("pass word "), "58f6564016674619000e4f6bdc4c947ac75f5933");
  // The literal is split before the e because a hexadecimal escape takes in all hex digits that
  // follow it.
  EXPECT_EQ(CVPasswordDigest("Gr\xc3\xbc\xc3\x9f" "e"), "133c33c4359fcec9e9ceb1d41efa200c122b5393");

  for (const std::string text : {"", "a", "secret", " lead and trail ", "\xe2\x82\xac uro", "\xf0\x9f\x98\x80"}) {
    std::string expected = PythonDoubleSha1(text);
    ASSERT_EQ(expected.size(), 40u) << "python3 hashlib is needed";
    EXPECT_EQ(CVPasswordDigest(text), expected) << text;
  }
}

TEST(CVPasswordDigest, IsFortyLowerCaseHexAndNotTheSingleDigest) {
  auto digest = CVPasswordDigest("tiger");
  ASSERT_TRUE(digest);
  EXPECT_EQ(digest->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(digest->size(), 40u);
  // A digest hashed only once would pass the length and alphabet checks above.
  EXPECT_NE(*digest, "46e3d772a1888eadff26c7ada47fd7502d796e07");  // SHA-1("tiger") once
}

TEST(CVPasswordDigest, BytesThatAreNotUtf8CountAsQuestionMarks) {
  EXPECT_EQ(CVPasswordDigest("a\xff" "b"), PythonDoubleSha1("a?b"));
  EXPECT_EQ(CVValidUTF8("a\xff" "b"), "a?b");
  // A truncated sequence, an overlong form and an encoded surrogate.
  EXPECT_EQ(CVValidUTF8("x\xe2\x82"), "x??");
  // C0 cannot start a sequence and AF is a bare continuation byte, so each becomes a mark of its
  // own. The surrogate below gives three marks: after ED is rejected, A0 and 80 are rejected
  // singly.
  EXPECT_EQ(CVValidUTF8("\xc0\xaf"), "??");
  EXPECT_EQ(CVValidUTF8("\xed\xa0\x80"), "???");
}

TEST(CVPasswordDigest, LengthCountsUtf16Units) {
  struct Case {
    const char* text;
    size_t units;
  } cases[] = {
      {"", 0}, {"abc", 3}, {"abcd", 4}, {"\xc3\xbc\xc3\xbc\xc3\xbc", 3},  // three u-umlauts
      {"\xf0\x9f\x98\x80\xf0\x9f\x98\x80", 4},                              // two emoji, a surrogate pair each
      {"ab\xff", 3},
  };
  for (const Case& c : cases) EXPECT_EQ(CVUTF16Length(c.text), c.units) << c.text;
}

}  // namespace
