// The order in which a list update puts its work on the disk, as the
// system calls of a probe process record it: the new file's data is synced
// before it takes the list's name, and the folder after, so that a crash
// at any moment leaves the old or the new list whole.

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bvl/TestLists.h"

namespace {

using bvl::testing::ScratchDir;

struct Call {
  std::string what, a, b;
};

// The recorded calls, grouped by the case the probe announced.
std::vector<std::pair<std::string, std::vector<Call>>> ReadLog(const std::string& path) {
  std::vector<std::pair<std::string, std::vector<Call>>> cases;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // Tab-separated fields: a path may hold blanks.
    std::vector<std::string> fields;
    std::istringstream words(line);
    for (std::string field; std::getline(words, field, '\t');) fields.push_back(field);
    fields.resize(3);
    Call call{fields[0], fields[1], fields[2]};
    if (call.what == "case") {
      cases.push_back({call.a + " " + call.b, {}});
      cases.back().second.push_back(call);
    } else if (!cases.empty()) {
      cases.back().second.push_back(call);
    }
  }
  return cases;
}

TEST(ListDurability, NewFileSyncedBeforeTheSwapAndTheFolderAfter) {
  ScratchDir dir;
  char real[PATH_MAX];
  ASSERT_TRUE(realpath(dir.path().c_str(), real));
  const std::string folder = real;
  const std::string log = folder + "/calls.log";

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // LD_PRELOAD splits at blanks, LD_LIBRARY_PATH only at ':' and ';': the
    // recorder is named alone and found through its folder, which may hold
    // a blank.
    const std::string recorder = BV_SYNC_RECORDER;
    const size_t slash = recorder.find_last_of('/');
    setenv("LD_LIBRARY_PATH", recorder.substr(0, slash).c_str(), 1);
    setenv("LD_PRELOAD", recorder.substr(slash + 1).c_str(), 1);
    setenv("BV_SYNC_LOG", log.c_str(), 1);
    execl(BV_SWAP_PROBE, BV_SWAP_PROBE, folder.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "probe status " << status;

  const auto cases = ReadLog(log);
  ASSERT_EQ(cases.size(), 2u);
  for (const auto& [name, calls] : cases) {
    SCOPED_TRACE(name);
    const std::string listPath = calls.front().b;
    // The first attempt to give a file the list's name, and the last.
    size_t first = calls.size(), last = calls.size();
    for (size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].what == "rename" && calls[i].b == listPath) {
        if (first == calls.size()) first = i;
        last = i;
      }
    }
    ASSERT_LT(first, calls.size()) << "the list file was never replaced";
    const std::string received = calls[first].a;
    bool dataSynced = false, folderSynced = false;
    for (size_t i = 0; i < first; ++i)
      dataSynced |= (calls[i].what == "fsync" || calls[i].what == "fdatasync") && calls[i].a == received;
    for (size_t i = last + 1; i < calls.size(); ++i) folderSynced |= calls[i].what == "fsync" && calls[i].a == folder;
    EXPECT_TRUE(dataSynced) << "the new file " << received << " was not synced before the swap";
    EXPECT_TRUE(folderSynced) << "the folder was not synced after the swap";
  }
}

}  // namespace
