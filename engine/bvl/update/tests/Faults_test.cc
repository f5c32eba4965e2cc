// Updates under a hostile file system: a full disk, a read-only folder, and
// a list file that someone else replaces while the engine holds it. Each
// test mounts small tmpfs file systems of its own, so it runs only in a
// private mount namespace (scripts/sandbox). In every case the list that
// works must survive: the old list stays loaded and answers as before, the
// file on disk is a whole list, no temporary file remains, and the run
// reports failure.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bvl/TestLists.h"
#include "jni/BVURLList.h"
#include "jni/BVUpdater.h"
#include "tests/TestPatches.h"
#include "tests/TestServer.h"

namespace {

using bvl::testing::Cat;
using bvl::testing::FolderEntries;
using bvl::testing::ReadBytes;
using bvl::testing::TestDomain;
using bvl::testing::WriteBytes;
using bvl::testing::WriteList;
using bvl::update::testing::PatchBuilder;
using bvl::update::testing::PatchResponse;
using bvl::update::testing::ScriptedResponse;
using bvl::update::testing::TestServer;
using bvl::update::testing::WholeResponse;

constexpr int64_t kOldDate = 1500000000;  // seconds
constexpr int64_t kNewDate = 1600000000;

// A tmpfs of its own at a fresh folder; unmounted (lazily) at the end.
class Mount {
 public:
  explicit Mount(const std::string& options) {
    char tmpl[] = "/tmp/bvl-faults-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    if (mount("bvl-faults", dir_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      error_ = strerror(errno);
      rmdir(dir_.c_str());
      dir_.clear();
    }
  }
  ~Mount() {
    if (dir_.empty()) return;
    umount2(dir_.c_str(), MNT_DETACH);
    rmdir(dir_.c_str());
  }
  bool ok() const { return !dir_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& dir() const { return dir_; }

  // Makes the folder read-only from now on: a read-only bind of the folder
  // over itself (the permission bits would not stop root).
  bool MakeReadOnly() {
    return mount(dir_.c_str(), dir_.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
           mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
  }

 private:
  std::string dir_, error_;
};

std::string Host(int i) { return "d" + std::to_string(i) + ".example"; }

// The old list: count domains, domain i in category i % 100.
std::vector<TestDomain> OldDomains(int count) {
  std::vector<TestDomain> domains;
  for (int i = 0; i < count; ++i) domains.push_back(TestDomain{Host(i), Cat(uint16_t(i % 100))});
  return domains;
}

// Every third domain moves to category 777 and one domain is new.
std::string NewPatch(int count) {
  PatchBuilder builder(1, kNewDate * 1000000);
  for (int i = 0; i < count; i += 3) builder.Domain(Host(i)).DomainOp(2, 777).End();
  builder.Domain("fresh.example").DomainOp(1, 5).End();
  return builder.Bytes();
}

std::string NewWholeList(const std::string& scratch, int count) {
  std::vector<TestDomain> domains = OldDomains(count);
  for (int i = 0; i < count; i += 3) domains[size_t(i)].first = Cat(777);
  domains.push_back(TestDomain{"fresh.example", Cat(5)});
  WriteList(scratch, domains, kBVBaseTypeBlack, double(kNewDate));
  std::string bytes = ReadBytes(scratch);
  unlink(scratch.c_str());
  return bytes;
}

enum class Mode { kPatch, kWhole };

class UpdateFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!getenv("BV_SANDBOX")) GTEST_SKIP() << "needs a private mount namespace: run through scripts/sandbox";
  }
  void TearDown() override {
    if (updater_) BVUpdaterDestroy(updater_);
    if (list_) BVURLListDestroy(list_);
  }

  // Mounts a tmpfs with the options and writes the old list into it.
  void Prepare(const std::string& options, int count) {
    mount_ = std::make_unique<Mount>(options);
    if (!mount_->ok()) GTEST_SKIP() << "cannot mount a tmpfs: " << mount_->error();
    count_ = count;
    path_ = mount_->dir() + "/black.bvlf";
    WriteList(path_, OldDomains(count), kBVBaseTypeBlack, double(kOldDate));
    oldBytes_ = ReadBytes(path_);
    list_ = BVURLListCreate(path_.c_str(), 0);
    ASSERT_TRUE(list_);
    updater_ = BVUpdaterCreate(list_);
    ASSERT_TRUE(updater_);
  }

  // The response that brings the new list in the mode; a whole list is
  // followed by the answer "nothing newer" to the second request.
  std::vector<ScriptedResponse> Responses(Mode mode, size_t chunk = 0, double delay = 0) {
    if (mode == Mode::kPatch) return {ScriptedResponse{PatchResponse({NewPatch(count_)}), 200, chunk, delay}};
    const std::string list = NewWholeList("/tmp/bvl-faults-whole.bvlf", count_);
    return {ScriptedResponse{WholeResponse(list, kNewDate * 1000000), 200, chunk, delay},
            ScriptedResponse{"bvlp 1 0\n"}};
  }

  bool Run(const TestServer& server) { return BVUpdaterRun(updater_, server.URL().c_str(), 0, nullptr, nullptr); }

  // The list answers as the old list does.
  void ExpectOldAnswers() {
    EXPECT_TRUE(BVURLListIsValid(list_));
    EXPECT_EQ(BVURLListGetDate(list_), kOldDate - 978307200);
    EXPECT_EQ(BVURLListGetCountOfDomain(list_), uint32_t(count_));
    for (int i : {0, 1, 3, 99, count_ - 1}) {
      const std::string url = "http://" + Host(i) + "/";
      EXPECT_EQ(BVURLListCheckURL(list_, url.c_str()), bvl::Listed(uint16_t(i % 100))) << url;
    }
    EXPECT_EQ(BVURLListCheckURL(list_, "http://fresh.example/"), bvl::kResultNotListed);
  }

  // The folder holds exactly the list file, with these bytes, and it opens.
  void ExpectDiskHolds(const std::string& bytes) {
    EXPECT_EQ(FolderEntries(mount_->dir()), std::vector<std::string>{"black.bvlf"});
    EXPECT_TRUE(ReadBytes(path_) == bytes) << "the list file on disk changed";
    BVURLListRef reopened = BVURLListCreate(path_.c_str(), 0);
    EXPECT_TRUE(reopened) << "the list file on disk does not open";
    BVURLListDestroy(reopened);
  }

  std::unique_ptr<Mount> mount_;
  std::string path_, oldBytes_;
  int count_ = 0;
  BVURLListRef list_ = nullptr;
  BVUpdaterRef updater_ = nullptr;
};

// The fixtures themselves work: with room to spare both modes install the
// new list, so the failures below come from the faults alone.
TEST_F(UpdateFaults, WithRoomBothModesInstallTheNewList) {
  for (Mode mode : {Mode::kPatch, Mode::kWhole}) {
    SCOPED_TRACE(mode == Mode::kPatch ? "patch" : "whole list");
    Prepare("size=4m,mode=0755", 12000);
    if (IsSkipped()) return;
    TestServer server(Responses(mode));
    EXPECT_TRUE(Run(server));
    EXPECT_EQ(BVURLListCheckURL(list_, "http://d3.example/"), bvl::Listed(777));
    EXPECT_EQ(BVURLListCheckURL(list_, "http://fresh.example/"), bvl::Listed(5));
    EXPECT_EQ(FolderEntries(mount_->dir()), std::vector<std::string>{"black.bvlf"});
    BVUpdaterDestroy(updater_);
    BVURLListDestroy(list_);
    updater_ = nullptr;
    list_ = nullptr;
  }
}

// The new file cannot be written out: the old list is about 150 KiB on a
// 256 KiB file system, and the rewrite needs as much again.
TEST_F(UpdateFaults, FullDiskKeepsTheOldList) {
  for (Mode mode : {Mode::kPatch, Mode::kWhole}) {
    SCOPED_TRACE(mode == Mode::kPatch ? "patch" : "whole list");
    Prepare("size=256k,mode=0755", 12000);
    if (IsSkipped()) return;
    ASSERT_GT(oldBytes_.size(), 140u * 1024);
    ASSERT_LT(oldBytes_.size(), 200u * 1024);
    TestServer server(Responses(mode));
    EXPECT_FALSE(Run(server));
    ExpectOldAnswers();
    ExpectDiskHolds(oldBytes_);
    BVUpdaterDestroy(updater_);
    BVURLListDestroy(list_);
    updater_ = nullptr;
    list_ = nullptr;
  }
}

TEST_F(UpdateFaults, ReadOnlyFolderKeepsTheOldList) {
  for (Mode mode : {Mode::kPatch, Mode::kWhole}) {
    SCOPED_TRACE(mode == Mode::kPatch ? "patch" : "whole list");
    Prepare("size=4m,mode=0755", 2000);
    if (IsSkipped()) return;
    ASSERT_TRUE(mount_->MakeReadOnly()) << strerror(errno);
    TestServer server(Responses(mode));
    EXPECT_FALSE(Run(server));
    EXPECT_EQ(server.Requests().size(), 1u);
    ExpectOldAnswers();
    ExpectDiskHolds(oldBytes_);
    BVUpdaterDestroy(updater_);
    BVURLListDestroy(list_);
    updater_ = nullptr;
    list_ = nullptr;
  }
}

// Another list is renamed over the list's path, before a run or while its
// answer is still arriving. The engine must not install an update made for
// the file it loaded over a file it never saw: the replacement stays on
// disk whole, the loaded list keeps answering, and the run fails.
TEST_F(UpdateFaults, ListFileReplacedUnderTheEngineIsNeverOverwritten) {
  struct Case {
    const char* name;
    Mode mode;
    bool midway;
  };
  const Case cases[] = {
      {"patch, replaced before the run", Mode::kPatch, false},
      {"whole list, replaced before the run", Mode::kWhole, false},
      {"patch, replaced during the transfer", Mode::kPatch, true},
      {"whole list, replaced during the transfer", Mode::kWhole, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare("size=4m,mode=0755", 2000);
    if (IsSkipped()) return;
    // The replacement: another whole list of the same type.
    const std::string other = mount_->dir() + "/other.tmp";
    WriteList(other, {TestDomain{"other.example", Cat(9)}}, kBVBaseTypeBlack, double(kOldDate + 5));
    const std::string otherBytes = ReadBytes(other);

    // Mid-way: the answer trickles in over about a second.
    std::vector<ScriptedResponse> responses = c.midway ? Responses(c.mode, 64, 0.002) : Responses(c.mode);
    TestServer server(responses);
    std::thread replacer;
    if (c.midway) {
      replacer = std::thread([&] {
        while (server.Requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        rename(other.c_str(), path_.c_str());
      });
    } else {
      ASSERT_EQ(rename(other.c_str(), path_.c_str()), 0);
    }
    const bool ok = Run(server);
    if (replacer.joinable()) replacer.join();
    EXPECT_FALSE(ok);
    ExpectOldAnswers();
    ExpectDiskHolds(otherBytes);
    BVUpdaterDestroy(updater_);
    BVURLListDestroy(list_);
    updater_ = nullptr;
    list_ = nullptr;
  }
}

}  // namespace
