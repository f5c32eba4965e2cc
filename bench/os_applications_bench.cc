// Whether a browser runs is asked of every process of a user, and each
// process may come from a bundle whose Info.plist its owner wrote: up to
// the largest list the bounds admit. The cost of one process is the cost
// of reading that list.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "MacApplications.h"

namespace {

// A bundle in a temporary folder, removed at the end.
class LargeBundle {
 public:
  LargeBundle() {
    char folder[] = "/tmp/bench-bundle-XXXXXX";
    if (!mkdtemp(folder)) return;
    root_ = folder;
    mkdir((root_ + "/Big.app").c_str(), 0755);
    mkdir((root_ + "/Big.app/Contents").c_str(), 0755);
    std::ofstream info(root_ + "/Big.app/Contents/Info.plist", std::ios::binary);
    info << "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>org.example.big</string>";
    // Within every bound: 4,000 keys of about 3 KB each, 12 MB in all.
    for (int i = 0; i < 4000; i++) {
      info << "<key>k" << i << std::string(3000, 'k') << "</key><true/>";
    }
    info << "</dict></plist>";
  }
  ~LargeBundle() {
    if (root_.empty()) return;
    unlink(executable().c_str());
    rmdir((root_ + "/Big.app/Contents/MacOS").c_str());
    unlink((root_ + "/Big.app/Contents/Info.plist").c_str());
    rmdir((root_ + "/Big.app/Contents").c_str());
    rmdir((root_ + "/Big.app").c_str());
    rmdir(root_.c_str());
  }
  std::string executable() const { return root_ + "/Big.app/Contents/MacOS/big"; }
  bool ok() const { return !root_.empty(); }

 private:
  std::string root_;
};

void BM_InfoDictionaryOfLargeBundle(benchmark::State& state) {
  LargeBundle bundle;
  if (!bundle.ok()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  for (auto _ : state) {
    platform::Plist info = brevak::MacCopyInfoDictionaryForExecutable(bundle.executable());
    if (!info) state.SkipWithError("bundle not read");
    benchmark::DoNotOptimize(info);
  }
}
BENCHMARK(BM_InfoDictionaryOfLargeBundle)->Unit(benchmark::kMillisecond);

// Processes started from the bundle's executable (a copy of sleep),
// stopped at the end.
class BundleProcesses {
 public:
  BundleProcesses(const LargeBundle& bundle, int count) {
    std::string exe = bundle.executable();
    mkdir(exe.substr(0, exe.rfind('/')).c_str(), 0755);
    {
      std::ifstream from("/bin/sleep", std::ios::binary);
      std::ofstream to(exe, std::ios::binary);
      to << from.rdbuf();
    }
    chmod(exe.c_str(), 0755);
    for (int i = 0; i < count; i++) {
      pid_t pid = fork();
      if (pid == 0) {
        execl(exe.c_str(), "big", "1000", static_cast<char*>(nullptr));
        _exit(127);
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BundleProcesses() {
    for (pid_t pid : pids_) kill(pid, SIGKILL);
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }

 private:
  std::vector<pid_t> pids_;
};

bool CountApplication(int, unsigned int, plist_t, void* context) {
  ++*static_cast<int*>(context);
  return true;
}

// A walk over the processes of one user who started many from that bundle.
void BM_WalkOverProcessesOfLargeBundle(benchmark::State& state) {
  LargeBundle bundle;
  if (!bundle.ok()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  BundleProcesses processes(bundle, static_cast<int>(state.range(0)));
  int seen = 0;
  for (auto _ : state) {
    seen = 0;
    brevak::MacApplicationsApply(CountApplication, &seen, getuid());
  }
  state.counters["applications"] = seen;
}
BENCHMARK(BM_WalkOverProcessesOfLargeBundle)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
