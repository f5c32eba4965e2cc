/*
 * Checks written files byte by byte against records spelled out by hand, and reads one list back
 * through Dictionary. The layout tests use OneRecord, which cuts the single record out of a
 * one-bucket file. The tests of file creation and of differing passes drive a Writer directly,
 * because they have to act between the passes or feed each pass other domains. Refusals are
 * checked by their error text too.
 */
#include "bvl/Writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "bvl/Dictionary.h"
#include "bvl/TestLists.h"

namespace bvl {
namespace {

using namespace bvl::testing;

const BvlFlags kNone = BvlFlags::None();

// The data area of a written one-domain list (one bucket).
std::string OneRecord(const ScratchDir& dir, const TestDomain& d) {
  std::string path = dir.File("one");
  WriteList(path, {d}, kBVBaseTypeBlack, 0, 1);
  std::string file = ReadBytes(path);
  // One declared domain gives one bucket, so the record starts at byte 36, after the 32-byte
  // header and a single index slot that must hold offset 0.
  EXPECT_EQ(LE32(0), file.substr(32, 4));
  return file.substr(36);
}

TEST(WriterTest, BucketCounts) {
  // 100 / 0.95 is 105.26 and 1 / 0.95 is 1.05, both cut to whole numbers; 19 / 0.95 must come out
  // as 20 and not fall to 19 in single precision.
  struct {
    uint32_t declared, buckets;
  } cases[] = {{100, 105}, {1, 1}, {19, 20}, {0, 0}, {1000000, 1052631}};
  for (auto c : cases) {
    // -1 will do as a descriptor, since the writer does not touch it before FinalizeIndex.
    CXX::Ref<Writer> w = CXX::Ref<Writer>::Adopt(Writer::WithFile(-1, kBVBaseTypeBlack, c.declared));
    EXPECT_EQ(c.buckets, w->BucketCount()) << c.declared;
    EXPECT_EQ(32 + 4 * c.buckets, w->HeaderSize());
  }
}

// An unset category is 0x3FFF, so 0xBFFF is an unset category with the top bit on. In the
// https-only case that bit announces words B and C; in a domain's word B it announces the www
// part. A www part with neither paths nor a second category is a single word, such as 0x0006.
TEST(WriterTest, RecordLayouts) {
  ScratchDir dir;
  const std::string key = Key("example.com");
  struct Case {
    const char* what;
    TestDomain domain;
    std::string record;
  } cases[] = {
      {"short", {"example.com", Cat(5)}, key + LE16(0x0005)},
      {"no settings at all", {"example.com"}, key + LE16(0x3FFF)},
      {"https category only", {"example.com", kNone, Cat(9)}, key + LE16(0xBFFF) + LE16(0x0009) + LE16(0)},
      {"subdomain flag and https", {"example.com", Cat(5, true), Cat(9)},
       key + LE16(0xC005) + LE16(0x0009) + LE16(0x0000)},
      {"www flags without paths", {"example.com", Cat(5), kNone, Cat(6)},
       key + LE16(0x8005) + LE16(0xBFFF) + LE16(0) + LE16(0x0006)},
      {"www second category", {"example.com", Cat(5), kNone, kNone, Cat(4, true)},
       key + LE16(0x8005) + LE16(0xBFFF) + LE16(0) + LE16(0xBFFF) + LE16(0x4004) + LE16(0)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.record, OneRecord(dir, c.domain)) << c.what;
}

TEST(WriterTest, WWWPartTakesTheWWWPaths) {
  ScratchDir dir;
  // First flags 5, www first flags 6, one www path (plain, exact, 3) and one
  // other path (fragment key, exact, 2): 50 bytes.
  TestDomain d{"example.com", Cat(5), kNone, Cat(6), kNone, {{"w", 3, false, true}, {"f#x", 2}}};
  std::string record = OneRecord(dir, d);
  // Word C is 0x4001, the exact-fragment hint above a count of 1; in the www part it is 0x2001,
  // the exact-plain hint above 1. The sizes add up as 10 + 6 + 14 for the domain and 6 + 14 for
  // the www part.
  std::string expected = Key("example.com") + LE16(0x8005) + LE16(0xBFFF) + LE16(0x4001) + Key("f#x") +
                         LE32(0x00020002) + LE16(0x8006) + LE16(0x3FFF) + LE16(0x2001) + Key("w") + LE32(0x00008003);
  EXPECT_EQ(50u, record.size());
  EXPECT_EQ(expected, record);

  // Without www flags the www path stays in the domain part and sets its hints.
  TestDomain plain{"example.com", Cat(5), kNone, kNone, kNone, {{"w", 3, false, true}}};
  // The second word is 0x3FFF without the top bit, as no www part follows, while the path's own
  // flag word keeps its www bit 0x8000.
  EXPECT_EQ(Key("example.com") + LE16(0x8005) + LE16(0x3FFF) + LE16(0x2001) + Key("w") + LE32(0x00008003),
            OneRecord(dir, plain));
}

TEST(WriterTest, PathsComeOutSortedAndHinted) {
  ScratchDir dir;
  TestDomain d{"example.com", Cat(1)};
  // With the two paths below there are 42, more than the initial capacity of 32, so the buffers
  // grow while they already hold paths.
  for (int i = 0; i < 40; ++i) d.paths.push_back({"p" + std::to_string(i), uint16_t(i), i % 2 == 0});
  d.paths.push_back({"q?x", 7, true});
  d.paths.push_back({"q?y", 7});
  std::string record = OneRecord(dir, d);
  ASSERT_EQ(10 + 6 + 14 * 42u, record.size());
  // Word C follows the 10-byte key and words A and B, at bytes 14 and 15.
  uint16_t wordC = uint16_t(uint8_t(record[14]) | uint8_t(record[15]) << 8);
  EXPECT_EQ(42, wordC & 0x3FF);
  EXPECT_EQ(BvlEntry::kSubPathPlain | BvlEntry::kExactPlain | BvlEntry::kSubPathQuery | BvlEntry::kExactQuery,
            wordC >> 10);
  std::vector<std::string> keys;
  for (size_t i = 0; i < 42; ++i) keys.push_back(record.substr(16 + 14 * i, 10));
  // std::string orders its characters as unsigned bytes, which is the order of the writer's
  // memcmp.
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
}

TEST(WriterTest, PathLimits) {
  ScratchDir dir;
  // With www set, every path goes to the www part and the domain part has none, so each limit is
  // reached without the other.
  auto domainWith = [](int paths, bool www) {
    TestDomain d{"example.com", Cat(1), kNone, www ? Cat(2) : kNone};
    for (int i = 0; i < paths; ++i) d.paths.push_back({"p" + std::to_string(i), 1, false, www});
    return d;
  };
  EXPECT_NO_THROW(WriteList(dir.File("a"), {domainWith(1023, false)}));
  EXPECT_NO_THROW(WriteList(dir.File("b"), {domainWith(1023, true)}));
  // 1,024 is the first count refused. The 5,000 paths show that counting goes on beyond the limit,
  // so the message gives the full number.
  struct {
    TestDomain d;
    const char* message;
  } cases[] = {{domainWith(1024, false), "path count too large: 1024 > 1024"},
               {domainWith(1024, true), "www path count too large: 1024 > 1024"},
               {domainWith(5000, false), "path count too large: 5000 > 1024"}};
  for (auto& c : cases) {
    try {
      WriteList(dir.File("c"), {c.d});
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const CXX::RuntimeError& e) {
      EXPECT_STREQ(c.message, e.what());
    }
  }
}

TEST(WriterTest, HeaderIndexAndRoundTrip) {
  ScratchDir dir;
  std::vector<TestDomain> domains;
  // The category equals the index, so the lookups at the end can tell the records apart.
  for (int i = 0; i < 50; ++i) domains.push_back({"d" + std::to_string(i) + ".com", Cat(uint16_t(i))});
  WriteList(dir.File("l"), domains, kBVBaseTypeWhite, 1.5);
  std::string file = ReadBytes(dir.File("l"));
  // 50 / 0.95 is 52.6, cut to 52 buckets, and 1.5 seconds are 1,500,000 microseconds. The type
  // byte and the zero after it need an explicit length, or the string would end at the zero.
  EXPECT_EQ("bvlf" + LE16(1) + std::string("\2\0", 2) + LE64(1500000) + LE32(50) + LE32(52) + std::string(8, '\0'),
            file.substr(0, 32));
  // Empty buckets hold 0xFFFFFFFF, the first non-empty one 0.
  bool sawEmpty = false, first = true;
  for (int b = 0; b < 52; ++b) {
    std::string slot = file.substr(32 + 4 * b, 4);
    if (slot == LE32(0xFFFFFFFF)) {
      sawEmpty = true;
    } else if (first) {
      EXPECT_EQ(LE32(0), slot);
      first = false;
    }
  }
  // 50 domains fill at most 50 of the 52 buckets, so an empty one is certain whatever the hashes
  // are.
  EXPECT_TRUE(sawEmpty);
  // Each record is a key and one word, 12 bytes, which makes 32 + 208 + 600 = 840.
  EXPECT_EQ(32 + 4 * 52 + 12 * 50u, file.size());
  CXX::Ref<Dictionary> d = CXX::Ref<Dictionary>::Adopt(Dictionary::WithPath(dir.File("l").c_str()));
  EXPECT_EQ(kBVBaseTypeWhite, d->Type());
  EXPECT_DOUBLE_EQ(1.5, d->Date());
  for (int i = 0; i < 50; ++i) {
    std::string name = "d" + std::to_string(i) + ".com";
    // A record of one word has no top bit set, so word A is the bare category.
    EXPECT_EQ(0x0000 | i, d->LookupDomain(name.data(), name.size()).domain.WordA()) << name;
  }
}

TEST(WriterTest, CreatesTheFileAtAPath) {
  ScratchDir dir;
  std::string path = dir.File("made");
  CXX::Ref<Writer> w = CXX::Ref<Writer>::Adopt(Writer::WithPath(path.c_str(), kBVBaseTypeBlack, 1));
  std::string key = Key("a.com");
  // Both passes make the same calls; FinalizeIndex runs once, after the first.
  for (int pass = 0; pass < 2; ++pass) {
    w->StartDomain(BvlDigest(reinterpret_cast<const uint8_t*>(key.data())));
    w->SetDomainFlags(Cat(3), kNone);
    w->EndDomain();
    if (pass == 0) w->FinalizeIndex(0);
  }
  w->Finalize();
  EXPECT_EQ(32 + 4 + 12u, ReadBytes(path).size());
  // WithPath does not open the file yet, so the missing directory comes to light only in
  // FinalizeIndex.
  Writer* bad = Writer::WithPath((dir.path() + "/missing/x").c_str(), kBVBaseTypeBlack, 1);
  try {
    bad->FinalizeIndex(0);
    ADD_FAILURE();
  } catch (const CXX::SystemError& e) {
    EXPECT_STREQ("open: No such file or directory", e.what());
  }
  bad->Release();
}

TEST(WriterTest, ZeroDomainsMakeAFileTheReaderRefuses) {
  ScratchDir dir;
  std::string path = dir.File("zero");
  WriteList(path, {}, kBVBaseTypeBlack, 0, 0);
  // Without buckets there is no index, and the file is the header alone.
  EXPECT_EQ(32u, ReadBytes(path).size());
  try {
    Dictionary::WithPath(path.c_str())->Release();
    ADD_FAILURE();
  } catch (const CXX::SystemError& e) {
    EXPECT_STREQ("invalid bvl file", e.what());
  }
  // A domain has no bucket to go to.
  try {
    // Refused in EndDomain before the hash is taken modulo a bucket count of 0.
    WriteList(path, {{"a.com", Cat(1)}}, kBVBaseTypeBlack, 0, 0);
    ADD_FAILURE();
  } catch (const CXX::RuntimeError& e) {
    EXPECT_STREQ("no bucket for a domain: the list was declared for 0 domains", e.what());
  }
}

// A second pass that differs from the first must not write past what the
// first one measured: the file's length stays and the writer refuses.
TEST(WriterTest, SecondPassThatDiffersIsRefused) {
  ScratchDir dir;
  std::string path = dir.File("mismatch");
  // A second category makes a record of 16 bytes where 12 were measured. An extra domain lands in
  // a bucket that is either full or empty, and neither has room, so these cases hold for any hash.
  // A missing domain overruns nothing, and only Finalize can notice it.
  struct Case {
    const char* what;
    std::vector<TestDomain> pass1, pass2;
    bool failsInFinalize;
  } cases[] = {
      {"bigger record", {{"a.com", Cat(1)}}, {{"a.com", Cat(1), Cat(2)}}, false},
      {"extra domain", {{"a.com", Cat(1)}}, {{"a.com", Cat(1)}, {"b.com", Cat(1)}, {"c.com", Cat(1)}}, false},
      {"other domain", {{"a.com", Cat(1)}, {"b.com", Cat(1)}, {"c.com", Cat(1)}},
       {{"a.com", Cat(1)}, {"b.com", Cat(1)}, {"c.com", Cat(1)}, {"d.com", Cat(1)}, {"e.com", Cat(1)}}, false},
      {"missing domain", {{"a.com", Cat(1)}, {"b.com", Cat(1)}}, {{"a.com", Cat(1)}}, true},
  };
  for (const Case& c : cases) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    CXX::Ref<Writer> w = CXX::Ref<Writer>::Adopt(Writer::WithFile(fd, kBVBaseTypeBlack, 3));
    auto pass = [&](const std::vector<TestDomain>& ds) {
      for (const TestDomain& d : ds) {
        std::string key = Key(d.name);
        w->StartDomain(BvlDigest(reinterpret_cast<const uint8_t*>(key.data())));
        w->SetDomainFlags(d.first, d.second);
        w->EndDomain();
      }
    };
    pass(c.pass1);
    w->FinalizeIndex(0);
    // The length FinalizeIndex gave the file; it has to be the same after the refused pass.
    off_t length = lseek(fd, 0, SEEK_END);
    bool failed = false;
    try {
      pass(c.pass2);
      if (c.failsInFinalize) w->Finalize();
    } catch (const CXX::RuntimeError& e) {
      failed = true;
      EXPECT_NE(nullptr, strstr(e.what(), "the second pass differs from the first")) << e.what();
    }
    EXPECT_TRUE(failed) << c.what;
    EXPECT_EQ(length, lseek(fd, 0, SEEK_END)) << c.what;
    // The writer does not own the descriptor, so the test closes it.
    close(fd);
  }
}

}  // namespace
}  // namespace bvl
