/*
 * Tests the C updater functions with a real list file and a scripted local server. The fixture
 * opens the list through the C list layer, so both kinds of handle are at hand. One test passes
 * them to the wrong functions, and the other takes a single updater through a failed run, a
 * successful one and an abort.
 */
#include "jni/BVUpdater.h"

#include <gtest/gtest.h>

#include "bvl/TestLists.h"
#include "bvl/update/Updater.h"
#include "bvl/update/tests/TestPatches.h"
#include "bvl/update/tests/TestServer.h"
#include "jni/BVURLList.h"

namespace {

using bvl::testing::Cat;
using bvl::testing::ScratchDir;
using bvl::testing::TestDomain;
using bvl::update::testing::PatchBuilder;
using bvl::update::testing::PatchResponse;
using bvl::update::testing::ScriptedResponse;
using bvl::update::testing::TestServer;

// TearDown releases whatever list_ holds, and null is accepted. A test that destroys the list
// itself must therefore set list_ to null, or the reference would be released twice.
class BVUpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("list.bvlf");
    bvl::testing::WriteList(path_, {TestDomain{"a.com", Cat(1)}}, kBVBaseTypeBlack, 100.0);
    list_ = BVURLListCreate(path_.c_str(), 1);
    ASSERT_TRUE(list_);
  }
  void TearDown() override { BVURLListDestroy(list_); }

  ScratchDir dir_;
  std::string path_;
  BVURLListRef list_ = nullptr;
};

TEST_F(BVUpdaterTest, HandlesAreChecked) {
  EXPECT_EQ(BVUpdaterCreate(nullptr), nullptr);
  BVUpdaterRef updater = BVUpdaterCreate(list_);
  ASSERT_TRUE(updater);
  // An updater is not a list, a list is not an updater.
  EXPECT_EQ(BVUpdaterCreate(updater), nullptr);
  // The handle is refused before the URL is used, so nothing tries to connect to this address.
  EXPECT_FALSE(BVUpdaterRun(list_, "http://127.0.0.1:1/", 0, nullptr, nullptr));
  EXPECT_FALSE(BVUpdaterRun(nullptr, "http://127.0.0.1:1/", 0, nullptr, nullptr));
  BVUpdaterAbort(list_);
  BVUpdaterAbort(nullptr);
  // Destroying through the wrong function must not take a reference from the list; the validity
  // check below still needs it alive.
  BVUpdaterDestroy(list_);
  BVUpdaterDestroy(nullptr);
  EXPECT_TRUE(BVURLListIsValid(list_));
  BVUpdaterDestroy(updater);
  EXPECT_NE(std::string(bvl::update::Updater::kDefaultURL).find("/update/bvl.php"), std::string::npos);
}

TEST_F(BVUpdaterTest, RunResults) {
  // Responses are used one per request: the first run gets status 500 and fails, the second gets a
  // patch that puts b.com in category 2.
  TestServer server({ScriptedResponse{"", 500},
                     ScriptedResponse{PatchResponse({PatchBuilder(1, 200000000).Domain("b.com").DomainOp(1, 2).End().Bytes()})}});
  BVUpdaterRef updater = BVUpdaterCreate(list_);
  EXPECT_FALSE(BVUpdaterRun(updater, server.URL().c_str(), 0, nullptr, nullptr));
  // The updater keeps the list alive after the service dropped its handle.
  BVURLListDestroy(list_);
  list_ = nullptr;
  EXPECT_TRUE(BVUpdaterRun(updater, server.URL().c_str(), 0, nullptr, nullptr));
  EXPECT_EQ(server.Requests().size(), 2u);
  auto* u = static_cast<bvl::update::Updater*>(updater);
  // The test's own handle is gone, so the list is reached through the updater that keeps it alive.
  EXPECT_EQ(u->List().CheckURL("http://b.com/", 13), bvl::Listed(2));
  // Aborted: later runs succeed without a request.
  BVUpdaterAbort(updater);
  EXPECT_TRUE(BVUpdaterRun(updater, server.URL().c_str(), 0, nullptr, nullptr));
  EXPECT_EQ(server.Requests().size(), 2u);
  BVUpdaterDestroy(updater);
  // Opening the file again shows that the update reached the disk and not just the list in memory.
  // It also gives TearDown a handle to release.
  list_ = BVURLListCreate(path_.c_str(), 1);
  EXPECT_EQ(BVURLListCheckURL(list_, "http://b.com/"), bvl::Listed(2));
}

}  // namespace
