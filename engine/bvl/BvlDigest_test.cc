#include "bvl/BvlDigest.h"

#include <gtest/gtest.h>
#include <nettle/sha1.h>

#include <string>

namespace bvl {
namespace {

TEST(BvlDigestTest, KeyIsSha1Prefix) {
  // FIPS 180-4 example: SHA-1("abc") = a9993e36 4706816a ba3e2571 7850c26c 9cd0d89d
  Sha1 d = Sha1::Of("abc", 3);
  const uint8_t expected[20] = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                                0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
  EXPECT_EQ(0, memcmp(d.bytes, expected, 20));
  // Little-endian first four bytes.
  EXPECT_EQ(0x363e99a9u, d.Digest().Hash());
  EXPECT_EQ(0x363e99a9u % 7, d.Digest().Bucket(7));
}

// Every length around the block and padding boundaries, against nettle's
// own streaming interface, and the two-block FIPS 180-4 example.
TEST(BvlDigestTest, AgreesWithStreamingSha1) {
  std::string text;
  for (size_t n = 0; n <= 300; ++n) {
    sha1_ctx ctx;
    sha1_init(&ctx);
    sha1_update(&ctx, n, reinterpret_cast<const uint8_t*>(text.data()));
    uint8_t expected[20];
    sha1_digest(&ctx, 20, expected);
    Sha1 d = Sha1::Of(text.data(), n);
    ASSERT_EQ(0, memcmp(expected, d.bytes, 20)) << "length " << n;
    text += char('a' + n % 26);
  }
  const char kTwoBlocks[] = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  const uint8_t expected[20] = {0x84, 0x98, 0x3e, 0x44, 0x1c, 0x3b, 0xd2, 0x6e, 0xba, 0xae,
                                0x4a, 0xa1, 0xf9, 0x51, 0x29, 0xe5, 0xe5, 0x46, 0x70, 0xf1};
  EXPECT_EQ(0, memcmp(expected, Sha1::Of(kTwoBlocks, sizeof kTwoBlocks - 1).bytes, 20));
}

TEST(BvlDigestTest, OnlyTenBytesCompare) {
  uint8_t a[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  uint8_t b[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 99};
  uint8_t c[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xFF};
  EXPECT_TRUE(BvlDigest(a) == BvlDigest(b));
  EXPECT_TRUE(BvlDigest(a) < BvlDigest(c));  // unsigned byte order
  EXPECT_FALSE(BvlDigest(c) < BvlDigest(a));
}

// The shared block states give each prefix the digest of the prefix alone,
// in whatever order the lengths are asked for.
TEST(BvlDigestTest, PrefixDigestsAgreeWithWholeDigests) {
  std::string text;
  for (size_t n = 0; n < Sha1Prefixes::kMaxLength; ++n) text += char('a' + n * 7 % 26);
  Sha1Prefixes falling(text.data());
  for (size_t n = text.size() + 1; n-- > 0;)
    ASSERT_EQ(0, memcmp(Sha1::Of(text.data(), n).bytes, falling.Of(n).bytes, 20)) << "length " << n;
  Sha1Prefixes mixed(text.data());
  for (size_t n : {3, 200, 64, 63, 256, 0, 128, 129, 55, 56})
    ASSERT_EQ(0, memcmp(Sha1::Of(text.data(), n).bytes, mixed.Of(n).bytes, 20)) << "length " << n;
}

}  // namespace
}  // namespace bvl
