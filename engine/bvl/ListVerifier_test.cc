// Whole-file verification of lists, with hand-built damaged files.

#include "bvl/ListVerifier.h"

#include <gtest/gtest.h>

#include <random>

#include "bvl/TestLists.h"
#include "bvl/Writer.h"

namespace bvl {
namespace {

using namespace bvl::testing;

// Names whose keys fall into bucket b of n buckets, the i-th of them.
std::string NameIn(uint32_t b, uint32_t n, int i) {
  // Only keys that land in bucket b use up i, because the && stops before i-- for the others. The
  // search restarts at n0.com on each call, so equal arguments give the same name, and NameIn(0,
  // 2, 0) and NameIn(0, 2, 1) are two different names of one bucket. k has no limit: b must be a
  // bucket that Bucket(n) can return.
  for (int k = 0;; ++k) {
    std::string name = "n" + std::to_string(k) + ".com";
    if (BvlDigest(reinterpret_cast<const uint8_t*>(Key(name).data())).Bucket(n) == b && i-- == 0)
      return name;
  }
}

// A 12-byte record.
std::string Short(const std::string& name) { return Key(name) + LE16(0x0001); }
// A record with the paths "a" and "b", in key order or reversed.
std::string WithPaths(const std::string& name, bool sorted) {
  // The swap depends on how the two hashes happen to compare, so the order holds whatever the keys
  // are. Only the keys move; the values 1 and 2 stay with the first and second place. The record
  // has 16 bytes before its paths and 14 for each path, 44 in all.
  std::string first = Key("a"), second = Key("b");
  if ((first < second) != sorted) std::swap(first, second);
  return Key(name) + LE16(0x8001) + LE16(0x3FFF) + LE16(2 | BvlEntry::kExactPlain << 10) + first + LE32(1) + second +
         LE32(2);
}

// An accepted file gives an empty string. Only SystemError is turned into text; another exception
// leaves the helper and fails the test.
std::string VerifyError(const std::string& path) {
  try {
    ListVerifier::VerifyFile(path.c_str());
  } catch (const CXX::SystemError& e) {
    return e.what();
  }
  return "";
}

TEST(ListVerifierTest, AcceptsWhatTheWriterMakes) {
  ScratchDir dir;
  std::vector<TestDomain> domains;
  for (int i = 0; i < 300; ++i)
    domains.push_back(TestDomain{"d" + std::to_string(i) + ".com",
                                 Cat(1),
                                 Cat(2),
                                 Cat(3),
                                 Cat(4),
                                 {{"b", 5}, {"a", 6, false, true}, {"c?q", 7}}});
  WriteList(dir.File("many"), domains);
  // No domains and one bucket: its slot holds 0xFFFFFFFF, the mark of a bucket without records,
  // and no data follows.
  WriteBytes(dir.File("empty"), Header(1, 0) + LE32(0xFFFFFFFF));
  // In the file made from these, b's 12-byte record is written first, so the slot of bucket 0 says
  // 12 and the slot of bucket 1 says 0.
  const std::string a = NameIn(0, 2, 0), b = NameIn(1, 2, 0);
  // Buckets may follow each other in any order.
  WriteBytes(dir.File("reordered"), Header(2, 2) + LE32(12) + LE32(0) + Short(b) + Short(a));
  for (const char* name : {"many", "empty", "reordered"})
    EXPECT_EQ(VerifyError(dir.File(name)), "") << name;
}

TEST(ListVerifierTest, RefusesDamagedFiles) {
  ScratchDir dir;
  // a0 and a1 share bucket 0 of two and b0 lies in bucket 1. With one bucket the choice does not
  // matter, so the cases with Header(1) use a0 too.
  const std::string a0 = NameIn(0, 2, 0), a1 = NameIn(0, 2, 1), b0 = NameIn(1, 2, 0);
  std::string longChain;
  // The <= makes one record more than kMaxChain allows, 33 for the limit of 32, all in bucket 0 of
  // 10. The case that uses it fills the other nine slots with 36 bytes of 0xFF.
  for (int i = 0; i <= int(ListVerifier::kMaxChain); ++i) longChain += Short(NameIn(0, 10, i));
  // Slots count bytes from the end of the slot table, and a Short record takes 12. In "bucket
  // split in two" the records a0, b0, a1 start at 0, 12 and 24; a1 opens a second run of bucket 0
  // while its slot says 0. "record cut short" keeps 30 of 44 bytes, so the file ends right after
  // the first path. In "one domain twice" the equal records are not neighbours: a1 stands between
  // them.
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"slot past the data", Header(1) + LE32(12) + Short(a0), "bucket 0 starts past the data"},
      {"slot inside a record", Header(2, 2) + LE32(0) + LE32(2) + Short(a0) + Short(b0),
       "not where bucket 1 starts"},
      {"record in another bucket's place", Header(2, 1) + LE32(0) + LE32(0xFFFFFFFF) + Short(b0),
       "not where bucket 1 starts"},
      {"bucket split in two", Header(2, 3) + LE32(0) + LE32(12) + Short(a0) + Short(b0) + Short(a1),
       "not where bucket 0 starts"},
      {"slot naming another bucket's record", Header(2, 1) + LE32(0) + LE32(0) + Short(a0),
       "1 bucket slots name no"},
      {"empty slots, records present", Header(1) + LE32(0xFFFFFFFF) + Short(a0),
       "not where bucket 0 starts"},
      {"paths out of order", Header(1) + LE32(0) + WithPaths(a0, false), "paths out of order"},
      {"record cut short", Header(1) + LE32(0) + WithPaths(a0, true).substr(0, 30),
       "Unexpected end of file"},
      {"fewer records than declared",
       Header(2, 3) + LE32(0) + LE32(0xFFFFFFFF) + Short(a0) + Short(a1),
       "2 records for 3 domains"},
      {"more records than declared",
       Header(2, 1) + LE32(0) + LE32(0xFFFFFFFF) + Short(a0) + Short(a1),
       "2 records for 1 domains"},
      {"far more domains than buckets", Header(1, 5) + LE32(0) + Short(a0),
       "5 domains in only 1 buckets"},
      {"chain too long",
       Header(10, ListVerifier::kMaxChain + 1) + LE32(0) + std::string(36, '\xFF') + longChain,
       "bucket 0 holds more than 32 records"},
      {"unknown type", Header(1, 1, 7) + LE32(0) + Short(a0), "unknown list type 7"},
      // A rewrite splits paths between the parts by their www bit and keeps
      // a www part only with a category: a record in another form may not
      // fit the path limit once rewritten.
      {"www part without a category",
       Header(1) + LE32(0) + Key(a0) + LE16(0x8001) + LE16(0xBFFF) + LE16(0) + LE16(0x3FFF),
       "www part without a category"},
      {"www path in the domain part",
       Header(1) + LE32(0) + Key(a0) + LE16(0x8001) + LE16(0xBFFF) + LE16(1) + Key("a") + LE32(0x8001) + LE16(2),
       "www path in the domain part"},
      {"domain path in the www part",
       Header(1) + LE32(0) + Key(a0) + LE16(0x8001) + LE16(0xBFFF) + LE16(0) + LE16(0x8002) + LE16(0x3FFF) + LE16(1) +
           Key("a") + LE32(1),
       "domain path in the www part"},
      {"hints that hide a path",
       Header(1) + LE32(0) + Key(a0) + LE16(0x8001) + LE16(0x3FFF) + LE16(1) + Key("a") + LE32(1), "path hints"},
      {"hints of paths that are not there",
       Header(1) + LE32(0) + Key(a0) + LE16(0x8001) + LE16(0x3FFF) +
           LE16(1 | (BvlEntry::kExactPlain | BvlEntry::kSubPathQuery) << 10) + Key("a") + LE32(1),
       "path hints"},
      {"one domain twice", Header(2, 3) + LE32(0) + LE32(0xFFFFFFFF) + Short(a0) + Short(a1) + Short(a0),
       "repeats a domain"},
  };
  for (const Case& c : cases) {
    // Each case overwrites the same file, so nothing of the previous one is left.
    WriteBytes(dir.File("l"), c.bytes);
    const std::string error = VerifyError(dir.File("l"));
    // rfind with position 0 can match only at the start, so this demands the prefix; the next
    // check accepts the case's message anywhere in the text.
    EXPECT_EQ(error.rfind("damaged list file: ", 0), 0u) << c.name << ": " << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
  }
  // This file is sound but has type 2. The mismatch shows only when the caller passes the type it
  // expects, which VerifyError does not do, and its message comes without the "damaged list file:
  // " prefix.
  WriteBytes(dir.File("l"), Header(1, 1, 2) + LE32(0) + Short(a0));
  try {
    ListVerifier::VerifyFile(dir.File("l").c_str(), kBVBaseTypeBlack);
    ADD_FAILURE() << "no error";
  } catch (const CXX::SystemError& e) {
    EXPECT_STREQ(e.what(), "list file of another type");
  }
}

// The chain bound holds with a wide margin for what the writer makes from
// random keys (SHA-1 keys behave like random ones).
TEST(ListVerifierTest, WriterChainsOfRandomKeysStayFarBelowTheBound) {
  ScratchDir dir;
  const uint32_t count = 200000;
  // The fixed seed gives the same keys on every run, so the longest chain is the same each time
  // too.
  std::mt19937_64 random(12345);
  std::vector<uint8_t> keys(size_t(count) * kKeySize);
  for (auto& b : keys) b = uint8_t(random());
  CXX::Ref<Writer> writer =
      CXX::Ref<Writer>::Adopt(Writer::WithPath(dir.File("l").c_str(), kBVBaseTypeBlack, count));
  // The writer takes all domains twice, with FinalizeIndex between the passes, as in WriteList.
  // Both passes go through the same keys in the same order.
  for (int pass = 0; pass < 2; ++pass) {
    for (uint32_t i = 0; i < count; ++i) {
      writer->StartDomain(BvlDigest(&keys[size_t(i) * kKeySize]));
      writer->SetDomainFlags(Cat(1), BvlFlags::None());
      writer->EndDomain();
    }
    if (pass == 0) writer->FinalizeIndex(0);
  }
  writer->Finalize();
  CXX::Ref<Dictionary> d = CXX::Ref<Dictionary>::Adopt(Dictionary::WithPath(dir.File("l").c_str()));
  uint32_t longest = 0, run = 0, runBucket = 0;
  d->ForEachRecord([&](const Dictionary::Record& r) {
    const uint32_t b = r.Key().Bucket(d->BucketCount());
    // Counts neighbouring records of one bucket: buckets 3, 3, 7 give runs of 1, 2, 1. This equals
    // the chain length only while a bucket's records lie together, which the VerifyError check at
    // the end confirms.
    run = (run > 0 && b == runBucket) ? run + 1 : 1;
    runBucket = b;
    longest = std::max(longest, run);
  });
  // With a limit of 32 the longest chain may have at most 10 records, since 11 * 3 is 33.
  EXPECT_LE(longest * 3, ListVerifier::kMaxChain) << longest;
  EXPECT_EQ(VerifyError(dir.File("l")), "");
}

}  // namespace
}  // namespace bvl
