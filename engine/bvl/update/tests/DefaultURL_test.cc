// A run without a URL goes to the default update URL. Inside the sandbox
// the update server's host name is pointed at 127.0.0.1 in /etc/hosts and a
// scripted server listens on port 80, so no traffic leaves the machine.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "bvl/TestLists.h"
#include "jni/BVURLList.h"
#include "jni/BVUpdater.h"
#include "tests/TestPatches.h"
#include "tests/TestServer.h"

namespace {

using bvl::testing::Cat;
using bvl::testing::TestDomain;
using namespace bvl::update::testing;

TEST(DefaultURL, RunWithoutURLUsesTheDefault) {
  if (!getenv("BV_SANDBOX")) GTEST_SKIP() << "needs the sandbox (scripts/sandbox) to point the host at 127.0.0.1";
  const std::string url = BV_DEFAULT_UPDATE_URL;
  ASSERT_EQ(url.rfind("http://", 0), 0u);
  const std::string host = url.substr(7, url.find('/', 7) - 7);
  ASSERT_EQ(host.find(':'), std::string::npos) << "the default URL names a port";
  std::ofstream("/etc/hosts", std::ios::app) << "\n127.0.0.1 " << host << "\n";

  bvl::testing::ScratchDir dir;
  const std::string path = dir.File("list.bvlf");
  bvl::testing::WriteList(path, {TestDomain{"a.com", Cat(1)}}, kBVBaseTypeBlack, 100.0);
  TestServer server({ScriptedResponse{PatchResponse({PatchBuilder(1, 200000000).Domain("b.com").DomainOp(1, 2).End().Bytes()}),
                                      200, 0, 0, "type=black&date=100000000"}},
                    80);
  BVURLListRef list = BVURLListCreate(path.c_str(), 1);
  BVUpdaterRef updater = BVUpdaterCreate(list);
  EXPECT_TRUE(BVUpdaterRun(updater, nullptr, 0, nullptr, nullptr));
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_TRUE(server.Requests()[0].ok);
  EXPECT_EQ(BVURLListCheckURL(list, "http://b.com/"), bvl::Listed(2));
  BVUpdaterDestroy(updater);
  BVURLListDestroy(list);
}

}  // namespace
