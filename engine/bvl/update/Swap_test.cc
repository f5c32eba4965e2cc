// Installing a new list file: the file it replaces, its mode, and what a
// crashed or concurrent update leaves in the list's folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "bvl/TestLists.h"
#include "bvl/URLList.h"
#include "bvl/update/Apply.h"
#include "bvl/update/Patch.h"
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
using testing::PatchResponse;
using testing::ScriptedResponse;
using testing::TestServer;
using testing::WholeResponse;

CXX::Ref<Patch> PatchOf(const std::string& file) {
  auto patch = CXX::Ref<Patch>::Adopt(Patch::Create());
  std::istringstream in(file);
  patch->AddFile(in);
  return patch;
}

uint16_t Check(URLList& list, const std::string& url) { return list.CheckURL(url.data(), url.size()); }

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::string AddC() { return PatchBuilder(1, 200000000).Domain("c.com").DomainOp(1, 3).End().Bytes(); }

// The rewrite and the whole-list answer keep the mode of the file they
// replace; a list that had no file gets 0644.
TEST(ListSwap, KeepsTheModeOfTheReplacedFile) {
  struct Case {
    const char* name;
    mode_t mode;  // 0: no list file at first
    bool whole;
    mode_t expected;
  } cases[] = {
      {"rewrite of a 0644 list", 0644, false, 0644},
      {"rewrite of a 0640 list", 0640, false, 0640},
      {"whole list over a 0604 list", 0604, true, 0604},
      {"whole list where there was none", 0, true, 0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string path = dir.File("list.bvlf");
    if (c.mode) {
      WriteList(path, {TestDomain{"a.com", Cat(1)}}, kBVBaseTypeBlack, 100.0);
      ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    }
    auto list = CXX::Ref<URLList>::Adopt(URLList::WithPath(path.c_str(), 0, kBVBaseTypeBlack));
    if (c.whole) {
      const std::string source = dir.File("source");
      WriteList(source, {TestDomain{"c.com", Cat(3)}}, kBVBaseTypeBlack, 200.0);
      TestServer server({ScriptedResponse{WholeResponse(ReadBytes(source))}, ScriptedResponse{""}});
      unlink(source.c_str());
      auto updater = CXX::Ref<Updater>::Adopt(Updater::WithURLList(*list));
      updater->Run(server.URL().c_str(), 0, nullptr, nullptr);
    } else {
      ApplyPatch(*list, *PatchOf(AddC()));
    }
    EXPECT_EQ(Check(*list, "http://c.com/"), Listed(3));
    EXPECT_EQ(ModeOf(path), c.expected);
    EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"list.bvlf"});
  }
}

// A rewrite is installed only over the file it was made from: when another
// update or a new file took the list's path meanwhile, the rewrite is
// refused and the newer file stays, loaded and on disk.
TEST(ListSwap, OnlyOverTheFileTheUpdateWasMadeFrom) {
  ScratchDir dir;
  const std::string path = dir.File("list.bvlf");
  WriteList(path, {TestDomain{"a.com", Cat(1)}}, kBVBaseTypeBlack, 100.0);
  auto list = CXX::Ref<URLList>::Adopt(URLList::WithPath(path.c_str(), 0, 0));

  // Two updates start from the same file; the other one finishes first.
  char* created = nullptr;
  int fd = update_mktmp(path.c_str(), &created);
  ASSERT_GT(fd, 0);
  const std::string mine(created);
  free(created);
  FileIdentity base;
  list->Update(*PatchOf(AddC()), fd, &base);
  close(fd);
  EXPECT_EQ(base, FileIdentity::OfPath(path.c_str()));
  const std::string theirs = dir.File("theirs");
  WriteList(theirs, {TestDomain{"b.com", Cat(2)}}, kBVBaseTypeBlack, 300.0);
  list->SwapFile(theirs.c_str());
  const std::string newer = ReadBytes(path);

  try {
    list->SwapFile(mine.c_str(), base);
    ADD_FAILURE() << "a rewrite of a replaced file was installed";
  } catch (const CXX::SystemError& e) {
    EXPECT_STREQ(e.what(), "list file changed on disk");
  }
  EXPECT_EQ(ReadBytes(path), newer);
  EXPECT_EQ(Check(*list, "http://b.com/"), Listed(2));
  EXPECT_EQ(Check(*list, "http://c.com/"), 0);
  unlink(mine.c_str());

  // A list that had no file: a file created at its path meanwhile is never
  // replaced by an update that began without one.
  const std::string empty = dir.File("empty.bvlf");
  auto none = CXX::Ref<URLList>::Adopt(URLList::WithPath(empty.c_str(), 0, kBVBaseTypeBlack));
  const FileIdentity noFile = FileIdentity::OfPath(empty.c_str());
  WriteList(empty, {TestDomain{"e.com", Cat(5)}}, kBVBaseTypeBlack, 100.0);
  const std::string created2 = dir.File("download");
  WriteList(created2, {TestDomain{"f.com", Cat(6)}}, kBVBaseTypeBlack, 200.0);
  EXPECT_THROW(none->SwapFile(created2.c_str(), noFile), CXX::SystemError);
  EXPECT_EQ(Check(*none, "http://e.com/"), kResultNotLoaded);
  auto reopened = CXX::Ref<URLList>::Adopt(URLList::WithPath(empty.c_str(), 0, 0));
  EXPECT_EQ(Check(*reopened, "http://e.com/"), Listed(5));
}

// A run first removes the temporary files that earlier runs of the list
// left behind (a killed process keeps no lock), and nothing else: no file in
// use, no other kind of name or file, never a list file named like one.
TEST(ListSwap, ARunRemovesOnlyStaleTemporaryFiles) {
  ScratchDir dir;
  // A list whose own name looks like a temporary file's.
  const std::string path = dir.File("bvXXlist01");
  WriteList(path, {TestDomain{"a.com", Cat(1)}}, kBVBaseTypeBlack, 100.0);
  const std::vector<std::string> stale = {"bvXXab12cd", "bvXX0Zz9yY"};
  const std::vector<std::string> kept = {"bvXXshort", "bvXX-12345", "bvXXab12cde", "list.bvlf", "notes"};
  for (const std::string& name : stale) WriteBytes(dir.File(name), "partial");
  for (const std::string& name : kept) WriteBytes(dir.File(name), "other");
  ASSERT_EQ(mkfifo(dir.File("bvXXfifo01").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(dir.File("bvXXdir001").c_str(), 0700), 0);
  ASSERT_EQ(symlink(path.c_str(), dir.File("bvXXlink01").c_str()), 0);
  ASSERT_EQ(link(path.c_str(), dir.File("bvXXhard01").c_str()), 0);
  // Another account's file is never ours to remove (only the super-user
  // can make one here).
  const bool root = geteuid() == 0;
  if (root) {
    WriteBytes(dir.File("bvXXother1"), "theirs");
    ASSERT_EQ(chown(dir.File("bvXXother1").c_str(), 65534, 65534), 0);
  }
  // In use by another update: locked.
  WriteBytes(dir.File("bvXXinuse1"), "busy");
  const int busy = open(dir.File("bvXXinuse1").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(busy, 0);
  ASSERT_EQ(flock(busy, LOCK_EX), 0);

  auto list = CXX::Ref<URLList>::Adopt(URLList::WithPath(path.c_str(), 0, 0));
  TestServer server({ScriptedResponse{"bvlp 1 0\n"}});
  auto updater = CXX::Ref<Updater>::Adopt(Updater::WithURLList(*list));
  updater->Run(server.URL().c_str(), 0, nullptr, nullptr);
  close(busy);

  std::vector<std::string> expected = kept;
  expected.insert(expected.end(), {"bvXXdir001", "bvXXfifo01", "bvXXhard01", "bvXXinuse1", "bvXXlink01", "bvXXlist01"});
  if (root) expected.push_back("bvXXother1");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(FolderEntries(dir.path()), expected);
  EXPECT_EQ(Check(*list, "http://a.com/"), Listed(1));
}

}  // namespace
}  // namespace bvl::update
