// Rewriting a list with a merged patch, and swapping files in.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>

#include <sstream>

#include "bvl/TestLists.h"
#include "bvl/URLList.h"
#include "bvl/update/Apply.h"
#include "bvl/update/Patch.h"
#include "tests/TestPatches.h"

namespace bvl::update {
namespace {

using bvl::testing::Cat;
using bvl::testing::FolderEntries;
using bvl::testing::ScratchDir;
using bvl::testing::TestDomain;
using bvl::testing::WriteList;
using testing::PatchBuilder;

// Files go in the order given. AddFile throws unless each has the first one's type and a strictly
// later date, so a caller lists them oldest first.
CXX::Ref<Patch> PatchOf(const std::vector<std::string>& files) {
  auto patch = CXX::Ref<Patch>::Adopt(Patch::Create());
  for (const std::string& f : files) {
    std::istringstream in(f);
    patch->AddFile(in);
  }
  return patch;
}

uint16_t Check(URLList& list, const std::string& url) { return list.CheckURL(url.data(), url.size()); }

// Each test starts from a list of five domains dated 100.0. PatchBuilder dates are in
// microseconds, so 200000000 reaches the list as 200.0.
class DictionaryUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("list.bvlf");
    WriteList(path_,
              {
                  TestDomain{"keep.com", Cat(1)},
                  TestDomain{"modify.com", Cat(2)},
                  TestDomain{"delete.com", Cat(3)},
                  TestDomain{"paths.com", Cat(4), Cat(0x3FFF), Cat(0x3FFF), Cat(0x3FFF),
                             {{"a", 10}, {"b", 11}, {"c", 12}}},
                  TestDomain{"www.com", Cat(5), Cat(0x3FFF), Cat(6), Cat(0x3FFF), {{"w", 13, false, true}}},
              },
              kBVBaseTypeBlack, 100.0);
    list_ = CXX::Ref<URLList>::Adopt(URLList::WithPath(path_.c_str(), 0, 0));
  }

  // Members are destroyed in reverse order, so list_ is released before dir_ goes away.
  ScratchDir dir_;
  std::string path_;
  CXX::Ref<URLList> list_;
};

TEST_F(DictionaryUpdateTest, AppliesEveryKindOfChange) {
  // Beyond plain adds, changes and deletes, the patch holds operations that find nothing to do:
  // deleting the missing path "zz" and the missing domain absent.com, and adding keep.com, which
  // is already there. The rewrite must pass over these without an error.
  auto patch = PatchOf({
      PatchBuilder(1, 200000000)
          .Domain("modify.com").DomainOp(2, 20, 21).End()
          .Domain("delete.com").DomainOp(3).End()
          .Domain("new.com").DomainOp(1, 30).PathOp(1, "n", 31).End()
          .Domain("paths.com").PathOp(2, "a", 40).PathOp(3, "b").PathOp(1, "d", 41).PathOp(3, "zz").End()
          .Domain("www.com").WWWOp(3).End()
          .Domain("absent.com").DomainOp(3).End()
          .Domain("keep.com").DomainOp(1, 1).End()
          .Domain("pathonly.com").PathOp(1, "q", 50).End()
          .Bytes(),
  });
  ApplyPatch(*list_, *patch);

  EXPECT_DOUBLE_EQ(list_->Date(), 200.0);
  // 5 - delete.com + new.com + pathonly.com; deleting an absent domain and
  // adding a present one leave the count.
  EXPECT_EQ(list_->DomainCount(), 6u);
  struct Case {
    const char* url;
    uint16_t result;
  } cases[] = {
      {"http://keep.com/", Listed(1)},
      {"http://modify.com/", Listed(20)},
      {"https://modify.com/", Listed(21)},
      {"http://delete.com/", 0},
      {"http://new.com/", Listed(30)},
      {"http://new.com/n", Listed(31)},
      {"http://paths.com/a", Listed(40)},
      {"http://paths.com/b", Listed(4)},
      {"http://paths.com/c", Listed(12)},
      {"http://paths.com/d", Listed(41)},
      // The www part is gone; its path now lives in the domain part.
      {"http://www.www.com/", Listed(5)},
      {"http://www.com/w", Listed(13)},
      // Brought only through a path: words 0 and 0.
      {"http://pathonly.com/", Listed(0)},
      {"http://pathonly.com/q", Listed(50)},
  };
  for (const Case& c : cases) EXPECT_EQ(Check(*list_, c.url), c.result) << c.url;
  // One entry in the folder shows that the swap left neither the temporary file nor a second copy
  // of the old list.
  EXPECT_EQ(FolderEntries(dir_.path()), std::vector<std::string>{"list.bvlf"});
}

// The patch's tables are hashed with a per-process seed; the file must not
// depend on it: new domains come out in key order within their buckets.
TEST_F(DictionaryUpdateTest, NewDomainsAreWrittenInKeyOrder) {
  PatchBuilder many(1, 200000000);
  for (int i = 0; i < 2000; ++i) many.Domain("new" + std::to_string(i) + ".com").DomainOp(1, 7).End();
  ApplyPatch(*list_, *PatchOf({many.Bytes()}));
  // The file is read back as a plain Dictionary, since the order of records cannot be seen through
  // URL lookups.
  CXX::Ref<Dictionary> d = CXX::Ref<Dictionary>::Adopt(Dictionary::WithPath(path_.c_str()));
  const std::string old[] = {"keep.com", "modify.com", "delete.com", "paths.com", "www.com"};
  std::string previous;
  // This value stands for "no bucket yet", so the first new record is not compared with the empty
  // previous key.
  uint32_t previousBucket = UINT32_MAX;
  size_t newRecords = 0;
  d->ForEachRecord([&](const Dictionary::Record& r) {
    const std::string key(reinterpret_cast<const char*>(r.key), kKeySize);
    const uint32_t bucket = r.Key().Bucket(d->BucketCount());
    // Domains that were in the list before are skipped without touching previous, so two new
    // records with an old one between them are still compared.
    if (std::find_if(std::begin(old), std::end(old), [&](const std::string& n) { return bvl::testing::Key(n) == key; }) !=
        std::end(old))
      return;
    // Order is promised within a bucket and not across buckets. The strict comparison also catches
    // a key written twice.
    if (bucket == previousBucket) {
      EXPECT_LT(previous, key);
    }
    previous = key;
    previousBucket = bucket;
    ++newRecords;
  });
  // Without this count, the order check would also pass on a file that had lost new domains.
  EXPECT_EQ(newRecords, 2000u);
}

TEST_F(DictionaryUpdateTest, EmptyPatchKeepsEntriesAndTakesTheDate) {
  // Neither file holds a record, but AddFile still takes each date, so the merged patch carries
  // the later one: 160000000 / 1000000 = 160.0.
  auto patch = PatchOf({PatchBuilder(1, 150000000).Bytes(), PatchBuilder(1, 160000000).Bytes()});
  ApplyPatch(*list_, *patch);
  EXPECT_DOUBLE_EQ(list_->Date(), 160.0);
  EXPECT_EQ(list_->DomainCount(), 5u);
  EXPECT_EQ(Check(*list_, "http://paths.com/c"), Listed(12));
  EXPECT_EQ(Check(*list_, "http://www.www.com/w"), Listed(13));
  EXPECT_EQ(Check(*list_, "http://www.www.com/"), Listed(6));
}

TEST_F(DictionaryUpdateTest, DeletingEveryDomainLeavesAListThatStillOpensAndUpdates) {
  PatchBuilder all(1, 200000000);
  for (const char* d : {"keep.com", "modify.com", "delete.com", "paths.com", "www.com"}) all.Domain(d).DomainOp(3).End();
  ApplyPatch(*list_, *PatchOf({all.Bytes()}));
  EXPECT_TRUE(list_->IsValid());
  EXPECT_EQ(list_->DomainCount(), 0u);
  EXPECT_EQ(Check(*list_, "http://keep.com/"), 0);
  // A second object opened from the path proves that the file on disk is a valid list by itself,
  // apart from what list_ holds in memory.
  auto reopened = CXX::Ref<URLList>::Adopt(URLList::WithPath(path_.c_str(), 0, 0));
  EXPECT_TRUE(reopened->IsValid());
  ApplyPatch(*list_, *PatchOf({PatchBuilder(1, 300000000).Domain("back.com").DomainOp(1, 7).End().Bytes()}));
  EXPECT_EQ(list_->DomainCount(), 1u);
  EXPECT_EQ(Check(*list_, "http://back.com/"), Listed(7));
}

TEST_F(DictionaryUpdateTest, CorruptedDictionaryIsRefusedAndTheListKept) {
  // The file holds five records, so the declared counts are one too low and one too high. Both
  // must be refused.
  for (uint32_t declared : {4u, 6u}) {
    SCOPED_TRACE(declared);
    std::string bad = dir_.File("bad.bvlf");
    WriteList(bad, {TestDomain{"a.com", Cat(1)}, TestDomain{"b.com", Cat(2)}, TestDomain{"c.com", Cat(3)},
                    TestDomain{"d.com", Cat(4)}, TestDomain{"e.com", Cat(5)}},
              kBVBaseTypeBlack, 1.0, declared);
    auto list = CXX::Ref<URLList>::Adopt(URLList::WithPath(bad.c_str(), 0, 0));
    const std::string before = bvl::testing::ReadBytes(bad);
    try {
      // The patch has no records, so the mismatch can come only from the list itself.
      ApplyPatch(*list, *PatchOf({PatchBuilder(1, 2000000).Bytes()}));
      ADD_FAILURE() << "no error";
    } catch (const CXX::SystemError& e) {
      EXPECT_STREQ(e.what(), "corrupted dictionary ?");
    }
    EXPECT_EQ(bvl::testing::ReadBytes(bad), before);
    EXPECT_EQ(Check(*list, "http://a.com/"), Listed(1));
    // Removed inside the loop so that the folder check below would show a leftover temporary file,
    // and so that the next pass starts afresh.
    unlink(bad.c_str());
    EXPECT_EQ(FolderEntries(dir_.path()), std::vector<std::string>{"list.bvlf"});
  }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces its sanitizers through these macros, Clang through __has_feature. The Clang test
// is nested because a compiler without __has_feature could not parse the call in the same
// condition.
#define BV_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define BV_UNDER_SANITIZER 1
#endif
#endif

// A header may declare any domain count; the rewrite must not size itself
// by more domains than the data can hold. Run in a child whose address
// space is capped a little above what it already uses.
TEST_F(DictionaryUpdateTest, HugeDeclaredDomainCountDoesNotSizeTheRewrite) {
#ifdef BV_UNDER_SANITIZER
  GTEST_SKIP() << "sanitizers reserve more address space than the cap allows";
#else
  using bvl::testing::Header;
  using bvl::testing::Key;
  using bvl::testing::LE16;
  using bvl::testing::LE32;
  const std::string path = dir_.File("huge.bvlf");
  // The header announces 100,000,000 domains, but the data holds two records of twelve bytes: a
  // ten-byte key and one word each.
  bvl::testing::WriteBytes(path, Header(1, 100000000) + LE32(0) + Key("a.com") + LE16(0x0001) + Key("b.com") +
                                     LE16(0x0002));
  auto list = CXX::Ref<URLList>::Adopt(URLList::WithPath(path.c_str(), 0, 0));
  auto patch = PatchOf({PatchBuilder(1, 2000000).Bytes()});
  // List and patch are built before the fork, so the child does nothing but the rewrite under the
  // cap, and the limit does not touch the test process.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    // The first field of statm is the total program size in pages. The cap leaves 256 MiB
    // (268,435,456 bytes) on top, while even four bytes per declared domain would take
    // 400,000,000.
    const rlim_t cap = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (256u << 20);
    const rlimit limit{cap, cap};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    try {
      ApplyPatch(*list, *patch);
    } catch (const CXX::SystemError& e) {
      // Zero is kept for the one expected error; the other codes tell the failures apart. _exit
      // skips destructors and exit handlers, so the child cannot tear down the fixture or flush
      // output buffered by the parent.
      _exit(strcmp(e.what(), "corrupted dictionary ?") == 0 ? 0 : 4);
    } catch (const std::bad_alloc&) {
      _exit(1);
    } catch (...) {
      _exit(5);
    }
    _exit(6);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit code, so this must hold before the code is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the rewrite ran out of memory";
  EXPECT_EQ(FolderEntries(dir_.path()), (std::vector<std::string>{"huge.bvlf", "list.bvlf"}));
#endif
}

TEST_F(DictionaryUpdateTest, CancelFlagStopsARewriteInProgress) {
  std::vector<TestDomain> domains;
  for (int i = 0; i < 10000; ++i) domains.push_back(TestDomain{"d" + std::to_string(i) + ".com", Cat(1)});
  WriteList(path_, domains, kBVBaseTypeBlack, 100.0);
  auto list = CXX::Ref<URLList>::Adopt(URLList::WithPath(path_.c_str(), 0, 0));
  const std::string before = bvl::testing::ReadBytes(path_);
  // The flag is set before the call, so the outcome depends on no timing or second thread.
  std::atomic<bool> cancelled{true};
  EXPECT_THROW(ApplyPatch(*list, *PatchOf({PatchBuilder(1, 200000000).Bytes()}), &cancelled), CXX::UserCancelError);
  EXPECT_EQ(bvl::testing::ReadBytes(path_), before);
  EXPECT_EQ(Check(*list, "http://d5.com/"), Listed(1));
  EXPECT_EQ(FolderEntries(dir_.path()), std::vector<std::string>{"list.bvlf"});
}

TEST_F(DictionaryUpdateTest, WriterErrorsRemoveTheTemporaryFile) {
  PatchBuilder many(1, 200000000);
  many.Domain("paths.com");
  // The 1024 new names differ from the three paths already there (a, b, c), so the domain would
  // end up with 1024 + 3 = 1027 paths.
  for (int i = 0; i < 1024; ++i) many.PathOp(1, "p" + std::to_string(i), 1);
  many.End();
  try {
    ApplyPatch(*list_, *PatchOf({many.Bytes()}));
    ADD_FAILURE() << "no error";
  } catch (const CXX::RuntimeError& e) {
    EXPECT_STREQ(e.what(), "path count too large: 1027 > 1024");
  }
  EXPECT_EQ(FolderEntries(dir_.path()), std::vector<std::string>{"list.bvlf"});
  EXPECT_EQ(Check(*list_, "http://paths.com/a"), Listed(10));
}

TEST_F(DictionaryUpdateTest, SwapRefusesAFileThatIsNoList) {
  std::string junk = dir_.File("junk");
  bvl::testing::WriteBytes(junk, "not a list file at all, not even close");
  EXPECT_THROW(list_->SwapFile(junk.c_str()), CXX::SystemError);
  EXPECT_TRUE(list_->IsValid());
  EXPECT_EQ(Check(*list_, "http://keep.com/"), Listed(1));
}

TEST_F(DictionaryUpdateTest, SwapRefusesDamagedListsAndKeepsTheOldOne) {
  using bvl::testing::Header;
  using bvl::testing::Key;
  using bvl::testing::LE16;
  using bvl::testing::LE32;
  // The record itself is well formed, so the first case is refused for its bucket offset: 100 lies
  // beyond the twelve bytes of data.
  const std::string record = Key("other.com") + LE16(0x0009);
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"bucket offset past the data", Header(1) + LE32(100) + record},
      {"records of one bucket far beyond its share", Header(1, 40) + LE32(0) + [&] {
         std::string all;
         // The header declares these same 40 records, so the count agrees and the crowding of the
         // single bucket is what gets the file refused.
         for (int i = 0; i < 40; ++i) all += Key("d" + std::to_string(i) + ".com") + LE16(0x0001);
         return all;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string damaged = dir_.File("damaged");
    bvl::testing::WriteBytes(damaged, c.bytes);
    EXPECT_THROW(list_->SwapFile(damaged.c_str()), CXX::SystemError);
    unlink(damaged.c_str());
    EXPECT_EQ(Check(*list_, "http://keep.com/"), Listed(1));
    EXPECT_EQ(list_->DomainCount(), 5u);
  }
}

TEST_F(DictionaryUpdateTest, FailedReplaceKeepsTheOldFileLoaded) {
  // A file on another file system cannot be exchanged with or renamed over
  // the list.
  ScratchDir other;
  std::string elsewhere = "/dev/shm/bvl-swap-test.bvlf";
  // This is a valid list, so the refusal comes from replacing the file and not from checking its
  // contents.
  WriteList(elsewhere, {TestDomain{"other.com", Cat(9)}});
  try {
    list_->SwapFile(elsewhere.c_str());
    ADD_FAILURE() << "no error";
  } catch (const CXX::SystemError& e) {
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(std::string(e.what()).rfind("replace_file", 0), 0u) << e.what();
  }
  unlink(elsewhere.c_str());
  EXPECT_TRUE(list_->IsValid());
  EXPECT_EQ(Check(*list_, "http://keep.com/"), Listed(1));
}

TEST_F(DictionaryUpdateTest, ListWithoutFileCannotBePatched) {
  auto empty = CXX::Ref<URLList>::Adopt(URLList::WithPath(dir_.File("missing.bvlf").c_str(), 0, kBVBaseTypeBlack));
  ASSERT_FALSE(empty->IsValid());
  // ApplyPatch checks IsValid before it creates the temporary file, so the folder stays as it was.
  // The patch date of 2 microseconds is enough for AddFile, which needs a date above zero.
  EXPECT_THROW(ApplyPatch(*empty, *PatchOf({PatchBuilder(1, 2).Bytes()})), CXX::SystemError);
  EXPECT_EQ(FolderEntries(dir_.path()), std::vector<std::string>{"list.bvlf"});
}

TEST(UpdateMktmp, CreatesBesideThePath) {
  ScratchDir dir;
  char* path = nullptr;
  // The list file need not exist, as only the folder part of the path is used.
  int fd = update_mktmp(dir.File("list.bvlf").c_str(), &path);
  // Zero is the failure value here, not -1.
  ASSERT_GT(fd, 0);
  EXPECT_EQ(std::string(path).rfind(dir.path() + "/bv", 0), 0u) << path;
  close(fd);
  unlink(path);
  free(path);
  // 1024 characters plus the terminator do not fit the 1024-byte buffer. This call and the null
  // one return before newPath is written, so the freed pointer in path is not used.
  EXPECT_EQ(update_mktmp(std::string(1024, 'a').c_str(), &path), 0);
  EXPECT_EQ(update_mktmp(nullptr, &path), 0);
}

}  // namespace
}  // namespace bvl::update
