/*
 * Covers loading a list, the answers of an empty one, and the lock under both. The URLList tests
 * write a real or damaged file into a scratch folder, open it and compare what it reports. The
 * ReadWriteLock test uses shared counters to notice a reader and a writer inside together, and the
 * last test runs checks against a writer that keeps interrupting them.
 */
#include "bvl/URLList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "bvl/ReadWriteLock.h"
#include "bvl/TestLists.h"

namespace bvl {
namespace {

using namespace bvl::testing;

TEST(URLListTest, LoadedList) {
  ScratchDir dir;
  WriteList(dir.File("l"), {{"example.com", Cat(5)}, {"example.org", Cat(6)}}, kBVBaseTypeWhite, 12.25);
  // The flags value 7 has no effect, and type zero means that the file must load.
  CXX::Ref<URLList> list = CXX::Ref<URLList>::Adopt(URLList::WithPath(dir.File("l").c_str(), 7, kBVBaseTypeNone));
  EXPECT_TRUE(list->IsKindOfClass(URLList::metaClass));
  EXPECT_TRUE(list->IsValid());
  EXPECT_EQ(kBVBaseTypeWhite, list->Type());  // from the file
  EXPECT_EQ(dir.File("l"), list->Path());
  EXPECT_EQ(2u, list->DomainCount());
  EXPECT_DOUBLE_EQ(12.25, list->Date());
  // The category 5 comes back with 0x4000 added; a domain that is not in the list gives 0. The
  // URLs are 19 characters long.
  EXPECT_EQ(0x4005, list->CheckURL("http://example.com/", 19));
  EXPECT_EQ(0, list->CheckURL("http://example.net/", 19));
}

TEST(URLListTest, MissingFileGivesAnEmptyListOfTheType) {
  ScratchDir dir;
  LogCapture log;
  CXX::Ref<URLList> list = CXX::Ref<URLList>::Adopt(URLList::WithPath(dir.File("none").c_str(), 0, kBVBaseTypeBlack));
  EXPECT_FALSE(list->IsValid());
  EXPECT_EQ(kBVBaseTypeBlack, list->Type());
  EXPECT_EQ(0u, list->DomainCount());
  EXPECT_EQ(0.0, list->Date());
  EXPECT_EQ(kResultNotLoaded, list->CheckURL("http://example.com/", 19));
  EXPECT_EQ((std::vector<std::string>{"error while loading bvl file " + dir.File("none") +
                                      ": open: No such file or directory"}),
            log.Lines());
}

TEST(URLListTest, TypeZeroRequiresTheFile) {
  ScratchDir dir;
  // Differs from a real header in its first four bytes, "bvlx" for "bvlf". At 44 bytes it is
  // longer than the 32 of a header, so it is not simply too short.
  WriteBytes(dir.File("bad"), "bvlx" + std::string(40, '\0'));
  for (const char* name : {"none", "bad"}) {
    try {
      // Release runs only if the call wrongly succeeds, so that the list does not leak before the
      // failure is recorded.
      URLList::WithPath(dir.File(name).c_str(), 0, kBVBaseTypeNone)->Release();
      ADD_FAILURE() << name;
    } catch (const CXX::SystemError&) {
    }
  }
  // A damaged header with a type still gives an empty list.
  CXX::Ref<URLList> list = CXX::Ref<URLList>::Adopt(URLList::WithPath(dir.File("bad").c_str(), 0, kBVBaseTypeWhite));
  EXPECT_FALSE(list->IsValid());
}

TEST(URLListTest, DamagedRecordErrorPassesTheLock) {
  ScratchDir dir;
  // The only slot points to byte 100 of 12 bytes of data. Opening the file does not notice; the
  // first check that follows the slot throws.
  WriteBytes(dir.File("l"), Header(1) + LE32(100) + Key("example.com") + LE16(5));
  CXX::Ref<URLList> list = CXX::Ref<URLList>::Adopt(URLList::WithPath(dir.File("l").c_str(), 0, kBVBaseTypeNone));
  EXPECT_THROW(list->CheckURL("http://example.com/", 19), CXX::SystemError);
  // The read lock was released: a writer gets through.
  list->Lock().WriteLock();
  list->Lock().WriteUnlock();
  EXPECT_TRUE(list->IsValid());
}

// Readers overlap each other; a writer excludes them and is not starved by
// a steady stream of readers.
TEST(ReadWriteLockTest, ReadersShareWriterExcludes) {
  ReadWriteLock lock;
  std::atomic<int> inside{0}, maxInside{0};
  std::atomic<bool> writing{false}, stop{false}, overlapSeen{false};
  // Deliberately not atomic: only the lock protects it, so lost exclusion could show as a wrong
  // total.
  int shared = 0;
  std::vector<std::thread> readers;
  for (int t = 0; t < 6; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        ReadWriteLock::ReadGuard guard(lock);
        // Raised after the guard is taken and lowered before it is dropped, so inside never counts
        // a thread without the read lock. That is why the writer may demand exactly 0.
        int now = ++inside;
        if (now > 1) overlapSeen = true;
        int m = maxInside.load();
        // Raises the maximum without a lock; a failed exchange loads the current value into m, and
        // the loop ends once that is not smaller than now.
        while (now > m && !maxInside.compare_exchange_weak(m, now)) {
        }
        EXPECT_FALSE(writing.load());
        volatile int v = shared;
        (void)v;
        --inside;
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    ReadWriteLock::WriteGuard guard(lock);
    writing = true;
    EXPECT_EQ(0, inside.load());
    ++shared;
    writing = false;
  }
  // Keep the readers busy until they have overlapped at least once.
  for (int i = 0; i < 2000 && !overlapSeen.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(200, shared);
  EXPECT_TRUE(overlapSeen.load());
}

TEST(URLListTest, ConcurrentChecks) {
  ScratchDir dir;
  std::vector<TestDomain> domains;
  for (int i = 0; i < 200; ++i) domains.push_back({"host" + std::to_string(i) + ".com", Cat(uint16_t(i))});
  WriteList(dir.File("l"), domains);
  CXX::Ref<URLList> list = CXX::Ref<URLList>::Adopt(URLList::WithPath(dir.File("l").c_str(), 0, kBVBaseTypeNone));
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // 7 and 200 have no common factor, so each thread meets all 200 hosts ten times, shifted
        // by t. For t = 1 and i = 30, n is 211 % 200 = 11, and a.host11.com must find its parent
        // domain and give 0x400B.
        int n = (i * 7 + t) % 200;
        std::string url = "http://a.host" + std::to_string(n) + ".com/x";
        if (list->CheckURL(url.data(), url.size()) != (0x4000 | n)) ++wrong;
      }
    });
  }
  // Each empty guard waits for the running checks to leave and holds back new ones, 50 times while
  // the threads work.
  for (int i = 0; i < 50; ++i) {
    ReadWriteLock::WriteGuard guard(list->Lock());
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(0, wrong.load());
}

}  // namespace
}  // namespace bvl
