// Checks on other threads while a list is rewritten and swapped, and
// cancellation from another thread.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include "bvl/TestLists.h"
#include "bvl/URLList.h"
#include "bvl/update/Apply.h"
#include "bvl/update/Updater.h"
#include "tests/TestPatches.h"
#include "tests/TestServer.h"

namespace bvl::update {
namespace {

using bvl::testing::Cat;
using bvl::testing::FolderEntries;
using bvl::testing::ScratchDir;
using bvl::testing::TestDomain;
using bvl::testing::WriteList;
using testing::PatchBuilder;
using testing::PatchResponse;
using testing::ScriptedResponse;
using testing::TestServer;

// Four threads check one URL without pause while this thread applies a patch. Each answer must be
// the old category 1 or the new category 2, and the old one must not come back after the swap.
TEST(UpdateThreads, ChecksSeeTheOldListDuringTheRewriteAndTheNewOneAfterTheSwap) {
  ScratchDir dir;
  const std::string path = dir.File("list.bvlf");
  std::vector<TestDomain> domains;
  for (int i = 0; i < 20000; ++i) domains.push_back(TestDomain{"d" + std::to_string(i) + ".com", Cat(uint16_t(i % 100))});
  domains.push_back(TestDomain{"probe.com", Cat(1)});
  WriteList(path, domains, kBVBaseTypeBlack, 10.0);
  auto list = CXX::Ref<URLList>::Adopt(URLList::WithPath(path.c_str(), 0, 0));

  PatchBuilder builder(1, 20000000);
  // The probe moves from category 1 to 2, and the 2000 added names make the rewrite longer, which
  // gives the readers time to overlap with it.
  builder.Domain("probe.com").DomainOp(2, 2).End();
  for (int i = 0; i < 2000; ++i) builder.Domain("n" + std::to_string(i) + ".com").DomainOp(1, 7).End();
  auto patch = CXX::Ref<Patch>::Adopt(Patch::Create());
  std::istringstream in(builder.Bytes());
  patch->AddFile(in);

  std::atomic<bool> swapped{false}, stop{false};
  std::atomic<int> bad{0}, sawOldAfterSwap{0}, checks{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      const std::string url = "http://probe.com/";
      bool sawNew = false;
      while (!stop.load()) {
        // The flag is read before the check. Read afterwards, it could turn true between the two,
        // and a correct old answer would be counted as an error.
        const bool after = swapped.load();
        uint16_t r = list->CheckURL(url.data(), url.size());
        checks++;
        if (r == Listed(2)) {
          sawNew = true;
        } else if (r == Listed(1)) {
          // An old answer is wrong once the flag was set, and also once this thread has seen the
          // new list, even if the flag is not set yet.
          if (after || sawNew) sawOldAfterSwap++;
        } else {
          bad++;
        }
      }
    });
  }
  while (checks.load() < 100) std::this_thread::yield();
  // At least 100 checks are done by now, so the readers are running when the rewrite starts.
  ApplyPatch(*list, *patch);
  swapped = true;
  // The pause lets the readers make checks with the flag already set before they are told to stop.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(sawOldAfterSwap.load(), 0);
  // 20000 numbered names and the probe make 20001, and the patch adds 2000; the changed probe does
  // not count twice.
  EXPECT_EQ(list->DomainCount(), 22001u);
  EXPECT_EQ(list->CheckURL("http://n5.com/", 14), Listed(7));
  // The one entry is the list itself, so no temporary file stays behind.
  EXPECT_EQ(FolderEntries(dir.path()).size(), 1u);
}

// Gives each test a list that holds a.com in category 1 and an updater for it. Members are
// destroyed in reverse order, so the updater and the list go before their folder.
class CancelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("list.bvlf");
    WriteList(path_, {TestDomain{"a.com", Cat(1)}}, kBVBaseTypeBlack, 100.0);
    list_ = CXX::Ref<URLList>::Adopt(URLList::WithPath(path_.c_str(), 0, 0));
    updater_ = CXX::Ref<Updater>::Adopt(Updater::WithURLList(*list_));
  }
  // Turns the outcome into text: empty when the run ends normally, else the exception's message. A
  // run that was cancelled beforehand also gives the empty text.
  std::string Run(const std::string& url) {
    try {
      updater_->Run(url.c_str(), 0, nullptr, nullptr);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  ScratchDir dir_;
  std::string path_;
  CXX::Ref<URLList> list_;
  CXX::Ref<Updater> updater_;
};

std::string SomePatch() { return PatchBuilder(1, 200000000).Domain("c.com").DomainOp(1, 3).End().Bytes(); }

// The cancelling thread is joined first, so the run starts on an updater that is already cancelled
// and must not contact the server.
TEST_F(CancelTest, BeforeTheRequest) {
  TestServer server({ScriptedResponse{PatchResponse({SomePatch()})}});
  std::thread([&] { updater_->Cancel(); }).join();
  EXPECT_EQ(Run(server.URL()), "");
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(CancelTest, DuringASlowTransfer) {
  // A whole list that trickles in: the partial file must go away.
  std::string body = "bvlp 1 -1\npatch 5 400\n" + std::string(400, 'x');
  // The body is 422 bytes, sent one at a time 5 ms apart, so a full transfer takes about 2.1
  // seconds. That is over the two-second limit below, which only a transfer cut short can meet.
  TestServer server({ScriptedResponse{body, 200, 1, 0.005}});
  std::thread canceller([&] {
    while (server.Requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Some 60 bytes go out in 300 ms, which is past the 22 bytes of header lines and well inside
    // the 400 bytes of patch data.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    updater_->Cancel();
  });
  auto start = std::chrono::steady_clock::now();
  // libcurl reports a write error when the receiving callback refuses data, and this is how the
  // cancelled transfer surfaces.
  EXPECT_EQ(Run(server.URL()), curl_easy_strerror(CURLE_WRITE_ERROR));
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(list_->CheckURL("http://a.com/", 13), Listed(1));
  EXPECT_EQ(FolderEntries(dir_.path()).size(), 1u);
  // Cancelled for good: a later run sends nothing.
  EXPECT_EQ(Run(server.URL()), "");
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(CancelTest, AfterTheTransfer) {
  // The second response is there for a second request, but the cancel comes before the second run,
  // so the log must stay at one entry.
  TestServer server({ScriptedResponse{PatchResponse({SomePatch()})}, ScriptedResponse{"bvlp 1 0\n"}});
  EXPECT_EQ(Run(server.URL()), "");
  EXPECT_EQ(list_->CheckURL("http://c.com/", 13), Listed(3));
  std::thread([&] { updater_->Cancel(); }).join();
  EXPECT_EQ(Run(server.URL()), "");
  EXPECT_EQ(server.Requests().size(), 1u);
}

}  // namespace
}  // namespace bvl::update
