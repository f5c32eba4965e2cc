/*
 * Tests the reader against files put together byte by byte, so the layout is fixed here
 * independently of the list writer. A file is a header, one 32-bit slot for each bucket and then
 * the records; a slot holds an offset into the records, or 0xFFFFFFFF for an empty bucket. The
 * tests go from files refused on opening, through lookups of domains and paths, to damaged records
 * that are noticed only when a lookup reaches them.
 */
#include "bvl/Dictionary.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "bvl/TestLists.h"

namespace bvl {
namespace {

using namespace bvl::testing;

// Returns the message of the failed opening, or an empty string if the file opened; the reference
// obtained in that case is released at once.
std::string OpenError(const std::string& path) {
  try {
    Dictionary::WithPath(path.c_str())->Release();
  } catch (const CXX::SystemError& e) {
    return e.what();
  }
  return "";
}

// The file of one 12-byte record for example.com, word A 0x0005.
std::string ExampleFile() { return Header(1) + LE32(0) + Key("example.com") + LE16(0x0005); }

// Each file breaks one rule and keeps the rest intact, so the message shows which check refused
// it. Header(3) announces three slots but only one follows, and 0xFFFFFFFF slots would need more
// bytes than 32 bits can count.
TEST(DictionaryTest, RefusesBadFilesWithTheirMessages) {
  ScratchDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"short", std::string("bvlf\1\0", 6), "invalid bvl file"},
      {"signature", "bvlx" + Header(1).substr(4) + LE32(0xFFFFFFFF), "invalid bvl file signature"},
      {"version", "bvlf" + LE16(2) + Header(1).substr(6) + LE32(0xFFFFFFFF), "Unsupported bvl file version"},
      {"no buckets", Header(0), "invalid bvl file"},
      {"index past end", Header(3) + LE32(0xFFFFFFFF), "invalid bvl file"},
      {"index overflow", Header(0xFFFFFFFF), "invalid bvl file"},
      {"empty file", "", "mmap(length: 0, offset: 0)"},
  };
  for (const Case& c : cases) {
    WriteBytes(dir.File(c.name), c.bytes);
    // Comparing with 0 asks for a message that begins with the expected text. A file that opens by
    // mistake gives an empty string, which fails as well.
    EXPECT_EQ(0u, OpenError(dir.File(c.name)).find(c.message)) << c.name << ": " << OpenError(dir.File(c.name));
  }
  EXPECT_EQ(0u, OpenError(dir.File("missing")).find("open: No such file")) << OpenError(dir.File("missing"));
}

TEST(DictionaryTest, EmptyBucketFileAnswersAbsent) {
  ScratchDir dir;
  // The date is stored in millionths, so 1500000 is read back as 1.5.
  WriteBytes(dir.File("l"), Header(1, 0, 2, 1500000) + LE32(0xFFFFFFFF));
  CXX::Ref<Dictionary> d = CXX::Ref<Dictionary>::Adopt(Dictionary::WithPath(dir.File("l").c_str()));
  EXPECT_EQ(2u, d->Type());
  EXPECT_DOUBLE_EQ(1.5, d->Date());
  Dictionary::Parts parts = d->LookupDomain("example.com", 11);
  EXPECT_FALSE(parts.domain.IsPresent());
  EXPECT_FALSE(parts.www.IsPresent());
}

TEST(DictionaryTest, FindsTheSingleRecord) {
  ScratchDir dir;
  WriteBytes(dir.File("l"), ExampleFile());
  // 32 bytes of header, 4 for the single slot and 12 for the record: a 10-byte key and the 2-byte
  // word A.
  ASSERT_EQ(48u, ReadBytes(dir.File("l")).size());
  CXX::Ref<Dictionary> d = CXX::Ref<Dictionary>::Adopt(Dictionary::WithPath(dir.File("l").c_str()));
  Dictionary::Parts parts = d->LookupDomain("example.com", 11);
  ASSERT_TRUE(parts.domain.IsPresent());
  EXPECT_EQ(0x0005, parts.domain.WordA());
  EXPECT_FALSE(parts.domain.IsExtended());
  EXPECT_FALSE(parts.www.IsPresent());
  EXPECT_FALSE(d->LookupDomain("example.org", 11).domain.IsPresent());
}

TEST(DictionaryTest, WalksRecordsOfOneBucketOnly) {
  ScratchDir dir;
  // One bucket of three records: short, extended with www part, extended
  // without; then a key of another bucket count would be ignored.
  std::string records = Key("a.com") + LE16(0x0001) +                                   // 12 bytes
                        Key("b.com") + LE16(0x8002) + LE16(0xBFFF) + LE16(0) + LE16(0x0003) +  // www part, 2 bytes
                        Key("c.com") + LE16(0x8004) + LE16(0x3FFF) + LE16(0);           // 16 bytes, no www
  // The top bit of word A says that words B and C follow, and the top bit of word B that a www
  // part follows. That gives 12 bytes for a.com, 10 + 2 + 4 + 2 = 18 for b.com and 16 for c.com; a
  // wrong size would make the walk miss the next record.
  WriteBytes(dir.File("l"), Header(1, 3) + LE32(0) + records);
  CXX::Ref<Dictionary> d = CXX::Ref<Dictionary>::Adopt(Dictionary::WithPath(dir.File("l").c_str()));
  EXPECT_EQ(0x0001, d->LookupDomain("a.com", 5).domain.WordA());
  Dictionary::Parts b = d->LookupDomain("b.com", 5);
  EXPECT_EQ(0x8002, b.domain.WordA());
  ASSERT_TRUE(b.www.IsPresent());
  EXPECT_EQ(0x0003, b.www.WordA());
  Dictionary::Parts c = d->LookupDomain("c.com", 5);
  EXPECT_EQ(0x8004, c.domain.WordA());
  EXPECT_FALSE(c.www.IsPresent());
  EXPECT_EQ(0, c.domain.PathCount());

  // File order walk sees all three with their sizes.
  std::vector<size_t> sizes;
  d->ForEachRecord([&](const Dictionary::Record& r) { sizes.push_back(r.size); });
  EXPECT_EQ((std::vector<size_t>{12, 18, 16}), sizes);
}

TEST(DictionaryTest, StopsAtTheNextBucket) {
  ScratchDir dir;
  // Two buckets; put both keys in the bucket of the first only by index,
  // the second record belongs to the other bucket and must not be found
  // through the first.
  std::string k1 = Key("x.com"), k2 = Key("y.com");
  uint32_t b1 = BvlDigest(reinterpret_cast<const uint8_t*>(k1.data())).Bucket(2);
  uint32_t b2 = BvlDigest(reinterpret_cast<const uint8_t*>(k2.data())).Bucket(2);
  std::string a = k1, b = k2;
  // In a shared bucket y.com would follow x.com in the same chain and be found, so the last
  // expectation would not hold.
  if (b1 == b2) GTEST_SKIP() << "fixture keys share a bucket";
  // The slot of x.com points to offset 0 and the other is marked empty. The record of y.com is in
  // the file, but a lookup starts from its own slot and answers absent.
  std::string index = b1 == 0 ? LE32(0) + LE32(0xFFFFFFFF) : LE32(0xFFFFFFFF) + LE32(0);
  WriteBytes(dir.File("l"), Header(2, 2) + index + a + LE16(1) + b + LE16(2));
  CXX::Ref<Dictionary> d = CXX::Ref<Dictionary>::Adopt(Dictionary::WithPath(dir.File("l").c_str()));
  EXPECT_TRUE(d->LookupDomain("x.com", 5).domain.IsPresent());
  EXPECT_FALSE(d->LookupDomain("y.com", 5).domain.IsPresent());
}

TEST(DictionaryTest, DamagedRecordsRaiseInsteadOfReadingPastTheEnd) {
  ScratchDir dir;
  const std::string key = Key("example.com");
  struct Case {
    const char* name;
    std::string data;
    // Offset written to the only slot. The record of the first two rows has 12 bytes, so 12 is
    // already past the last one.
    uint32_t slot;
    const char* message;
  } cases[] = {
      {"offset past end", key + LE16(5), 200, "unexpected end of file"},
      {"offset at end", key + LE16(5), 12, "unexpected end of file"},
      {"key cut", key.substr(0, 6), 0, "Unexpected end of file"},
      {"word A cut", key + "\x05", 0, "Unexpected end of file"},
      {"words B C cut", key + LE16(0x8005) + LE16(0x3FFF), 0, "Unexpected end of file"},
      {"paths past end", key + LE16(0x8005) + LE16(0x3FFF) + LE16(0x0003) + std::string(14 * 2, 'p'), 0,
       "Unexpected end of file"},
      {"www part missing", key + LE16(0x8005) + LE16(0xBFFF) + LE16(0), 0, "Unexpected end of file"},
      {"www paths past end", key + LE16(0x8005) + LE16(0xBFFF) + LE16(0) + LE16(0x8001) + LE16(0) + LE16(0x3FF), 0,
       "Unexpected end of file"},
  };
  for (const Case& c : cases) {
    WriteBytes(dir.File(c.name), Header(1) + LE32(c.slot) + c.data);
    // Opening must succeed here, because the damage lies in the records and is met only by the
    // lookup below. For example, a count of 3 paths needs 42 bytes where 28 are stored.
    CXX::Ref<Dictionary> d = CXX::Ref<Dictionary>::Adopt(Dictionary::WithPath(dir.File(c.name).c_str()));
    try {
      d->LookupDomain("example.com", 11);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const CXX::SystemError& e) {
      EXPECT_STREQ(c.message, e.what()) << c.name;
    }
  }
}

TEST(DictionaryTest, PathLookupIsABinarySearch) {
  ScratchDir dir;
  // Three path records in key order.
  std::vector<std::string> keys = {Key("p1"), Key("p2"), Key("p3"), Key("p4")};
  // The search relies on records sorted by key bytes, and std::string compares bytes as unsigned
  // values, which gives that order.
  std::sort(keys.begin(), keys.end());
  std::string stored[3] = {keys[0], keys[2], keys[3]};  // keys[1] sorts between two records
  // The low bits of word C hold the number of paths, here 3, and bit 13 is the hint read back
  // below as kExactPlain.
  std::string data = Key("example.com") + LE16(0x8005) + LE16(0x3FFF) + LE16(uint16_t(1 << 13 | 3));
  for (int i = 0; i < 3; ++i) data += stored[i] + LE32(uint32_t(10 + i));
  WriteBytes(dir.File("l"), Header(1) + LE32(0) + data);
  CXX::Ref<Dictionary> d = CXX::Ref<Dictionary>::Adopt(Dictionary::WithPath(dir.File("l").c_str()));
  BvlEntry part = d->LookupDomain("example.com", 11).domain;
  ASSERT_EQ(3, part.PathCount());
  EXPECT_EQ(BvlEntry::kExactPlain, part.PartHints());
  // Finds the first, the middle and the last record, so both ends of the search range are covered.
  for (int i = 0; i < 3; ++i) {
    const BvlPath* p = part.LookupPath(BvlDigest(reinterpret_cast<const uint8_t*>(stored[i].data())));
    ASSERT_NE(nullptr, p) << i;
    EXPECT_EQ(10 + i, p->Category());
  }
  EXPECT_EQ(nullptr, part.LookupPath(BvlDigest(reinterpret_cast<const uint8_t*>(keys[1].data()))));
}

}  // namespace
}  // namespace bvl
