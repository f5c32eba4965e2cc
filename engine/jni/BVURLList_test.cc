#include "jni/BVURLList.h"

#include <gtest/gtest.h>

#include "bvl/TestLists.h"
#include "bvl/URLList.h"

namespace {

using namespace bvl::testing;

TEST(BVURLListTest, HandlesAndResults) {
  ScratchDir dir;
  // 2001-01-01 00:00 UTC.
  WriteList(dir.File("l"), {{"example.com", Cat(5)}}, kBVBaseTypeBlack, 978307200.0);
  BVURLListRef list = BVURLListCreate(dir.File("l").c_str(), 1);
  ASSERT_NE(nullptr, list);
  EXPECT_TRUE(BVURLListLoad(list));
  EXPECT_TRUE(BVURLListIsValid(list));
  EXPECT_EQ(0, BVURLListGetDate(list));
  EXPECT_EQ(1u, BVURLListGetCountOfDomain(list));
  EXPECT_EQ(0x4005, BVURLListCheckURL(list, "http://www.example.com/"));
  EXPECT_EQ(0, BVURLListCheckURL(list, "http://example.org/"));
  EXPECT_EQ(0x802D, BVURLListCheckURL(list, "nohost"));
  EXPECT_EQ(0x8016, BVURLListCheckURL(list, nullptr));
  BVURLListDestroy(list);
}

TEST(BVURLListTest, NoListAndForeignHandles) {
  ScratchDir dir;
  EXPECT_EQ(nullptr, BVURLListCreate(dir.File("missing").c_str(), 1));
  EXPECT_EQ(nullptr, BVURLListCreateEmpty(dir.File("missing").c_str(), 0));
  // A runtime object that is not a list is no list either.
  WriteList(dir.File("l"), {{"example.com", Cat(5)}});
  bvl::Dictionary* foreign = bvl::Dictionary::WithPath(dir.File("l").c_str());
  for (BVURLListRef ref : {static_cast<BVURLListRef>(nullptr), static_cast<BVURLListRef>(foreign)}) {
    EXPECT_FALSE(BVURLListIsValid(ref));
    EXPECT_EQ(0, BVURLListGetDate(ref));
    EXPECT_EQ(0u, BVURLListGetCountOfDomain(ref));
    EXPECT_EQ(0, BVURLListCheckURL(ref, "http://example.com/"));
    BVURLListDestroy(ref);
  }
  EXPECT_EQ(1u, foreign->GetRetainCount());
  foreign->Release();
}

TEST(BVURLListTest, EmptyListOfAType) {
  ScratchDir dir;
  BVURLListRef list = BVURLListCreateEmpty(dir.File("missing").c_str(), kBVBaseTypeWhite);
  ASSERT_NE(nullptr, list);
  EXPECT_FALSE(BVURLListIsValid(list));
  EXPECT_EQ(-978307200, BVURLListGetDate(list));
  EXPECT_EQ(0x8002, BVURLListCheckURL(list, "http://example.com/"));
  EXPECT_EQ(kBVBaseTypeWhite, static_cast<bvl::URLList*>(list)->Type());
  BVURLListDestroy(list);
}

// Damage inside the data is found by the check that reaches it; the C layer
// answers "not loaded" and logs, and the list stays usable elsewhere.
TEST(BVURLListTest, DamagedRecordAnswersNotLoaded) {
  ScratchDir dir;
  auto bucket = [](const std::string& key) { return bvl::BvlDigest(reinterpret_cast<const uint8_t*>(key.data())).Bucket(2); };
  std::string good = Key("good.com");
  uint32_t gb = bucket(good);
  // A host whose key lands in the other bucket.
  std::string badHost;
  for (int i = 0; badHost.empty(); ++i)
    if (bucket(Key("bad" + std::to_string(i) + ".com")) != gb) badHost = "bad" + std::to_string(i) + ".com";
  // good.com's bucket holds a valid record; bad.com's points past the end.
  std::string index = gb == 0 ? LE32(0) + LE32(5000) : LE32(5000) + LE32(0);
  WriteBytes(dir.File("l"), Header(2, 2) + index + good + LE16(7));
  BVURLListRef list = BVURLListCreate(dir.File("l").c_str(), 1);
  ASSERT_NE(nullptr, list);
  LogCapture log;
  EXPECT_EQ(0x4007, BVURLListCheckURL(list, "http://good.com/"));
  EXPECT_EQ(0x8002, BVURLListCheckURL(list, ("http://" + badHost + "/").c_str()));
  ASSERT_EQ(1u, log.Lines().size());
  EXPECT_EQ("damaged bvl file " + dir.File("l") + ": unexpected end of file", log.Lines()[0]);
  BVURLListDestroy(list);
}

}  // namespace
