// A process that applies a large patch is killed at random moments; the
// list file must always be the old list or the new one, whole.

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
#include "tests/TestPatches.h"

namespace bvl::update {
namespace {

using bvl::testing::Cat;
using bvl::testing::ReadBytes;
using bvl::testing::ScratchDir;
using bvl::testing::TestDomain;
using bvl::testing::WriteBytes;
using bvl::testing::WriteList;
using testing::PatchBuilder;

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

  std::mt19937 random(12345);
  int sawOld = 0, sawNew = 0;
  for (int round = 0; round < 25; ++round) {
    WriteBytes(path, v1);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      try {
        Apply(path, patch);
      } catch (...) {
        _exit(1);
      }
      _exit(0);
    }
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
    std::this_thread::sleep_for(std::chrono::microseconds(random() % uint64_t(us * 3 / 2 + 1)));
    kill(child, SIGKILL);
    int status;
    waitpid(child, &status, 0);
    const std::string now = ReadBytes(path);
    ASSERT_TRUE(now == v1 || now == v2) << "round " << round << ": " << now.size() << " bytes";
    (now == v1 ? sawOld : sawNew)++;
    auto list = CXX::Ref<URLList>::Adopt(URLList::WithPath(path.c_str(), 0, 0));
    EXPECT_EQ(list->CheckURL("http://d3.com/", 14), now == v1 ? Listed(3) : Listed(77));
    EXPECT_EQ(list->CheckURL("http://d4.com/", 14), Listed(4));
  }
  // Both outcomes should come up over the rounds.
  EXPECT_GT(sawOld, 0);
  EXPECT_GT(sawNew, 0);
}

}  // namespace
}  // namespace bvl::update
