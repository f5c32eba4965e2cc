// A process that applies a large patch is killed at random moments; the
// list file must always be the old list or the new one, whole, and the next
// run leaves no temporary file behind.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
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
using bvl::testing::ReadBytes;
using bvl::testing::ScratchDir;
using bvl::testing::TestDomain;
using bvl::testing::WriteBytes;
using bvl::testing::WriteList;
using testing::PatchBuilder;
using testing::ScriptedResponse;
using testing::TestServer;

void Apply(const std::string& path, const std::string& patchBytes) {
  auto list = CXX::Ref<URLList>::Adopt(URLList::WithPath(path.c_str(), 0, 0));
  auto patch = CXX::Ref<Patch>::Adopt(Patch::Create());
  std::istringstream in(patchBytes);
  patch->AddFile(in);
  ApplyPatch(*list, *patch);
}

TEST(UpdateCrash, KilledApplyLeavesTheOldOrTheNewListWhole) {
  ScratchDir dir;
  const std::string path = dir.File("list.bvlf");
  std::vector<TestDomain> domains;
  for (int i = 0; i < 200000; ++i) domains.push_back(TestDomain{"d" + std::to_string(i) + ".com", Cat(uint16_t(i % 50))});
  WriteList(path, domains, kBVBaseTypeBlack, 10.0);
  const std::string v1 = ReadBytes(path);

  PatchBuilder builder(1, 20000000);
  for (int i = 0; i < 200000; i += 3) builder.Domain("d" + std::to_string(i) + ".com").DomainOp(2, 77).End();
  for (int i = 0; i < 20000; ++i) builder.Domain("n" + std::to_string(i) + ".com").DomainOp(1, 5).End();
  const std::string patch = builder.Bytes();

  auto started = std::chrono::steady_clock::now();
  Apply(path, patch);
  const auto duration = std::chrono::steady_clock::now() - started;
  const std::string v2 = ReadBytes(path);
  ASSERT_NE(v1, v2);

  // The next run after a kill finds what the killed one left beside the
  // list. Every run gets "nothing new".
  constexpr int kMaxRounds = 200;
  TestServer server(std::vector<ScriptedResponse>(kMaxRounds, ScriptedResponse{"bvlp 1 0\n"}));

  std::mt19937 random(12345);
  // The kill comes at a random moment of a window that starts when the
  // child begins to apply. The window follows the outcomes (wider after an
  // old list, narrower after a new one), so both come up however slow the
  // machine is.
  double window = double(std::chrono::duration_cast<std::chrono::microseconds>(duration).count());
  int sawOld = 0, sawNew = 0;
  for (int round = 0; round < kMaxRounds && (round < 25 || sawOld == 0 || sawNew == 0); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    WriteBytes(path, v1);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      if (write(ready[1], "g", 1) != 1) _exit(2);
      try {
        Apply(path, patch);
      } catch (...) {
        _exit(1);
      }
      _exit(0);
    }
    close(ready[1]);
    char go;
    ASSERT_EQ(read(ready[0], &go, 1), 1);
    close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(uint64_t(double(random() % 1000) / 1000.0 * window * 1.5)));
    kill(child, SIGKILL);
    int status;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << "the apply failed";

    const std::string now = ReadBytes(path);
    ASSERT_TRUE(now == v1 || now == v2) << now.size() << " bytes";
    const bool isNew = now == v2;
    (isNew ? sawNew : sawOld)++;
    window *= isNew ? 0.8 : 1.25;
    auto list = CXX::Ref<URLList>::Adopt(URLList::WithPath(path.c_str(), 0, 0));
    EXPECT_EQ(list->CheckURL("http://d3.com/", 14), isNew ? Listed(77) : Listed(3));
    EXPECT_EQ(list->CheckURL("http://d4.com/", 14), Listed(4));

    auto updater = CXX::Ref<Updater>::Adopt(Updater::WithURLList(*list));
    updater->Run(server.URL().c_str(), 0, nullptr, nullptr);
    ASSERT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"list.bvlf"}) << "a temporary file was left";
  }
  // Both outcomes came up over the rounds.
  EXPECT_GT(sawOld, 0);
  EXPECT_GT(sawNew, 0);
}

}  // namespace
}  // namespace bvl::update
