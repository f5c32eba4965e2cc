// The monitor polls every 0.75 seconds for the life of the machine, so one
// poll with nothing new must cost little. Run as root: it starts about a
// thousand idle processes (and one process of "nobody" from a bundle).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "OSXApplicationMonitor.h"

namespace {

class QuietDelegate : public brevak::ApplicationMonitor::Delegate {
 public:
  bool shouldStartApplication(int, const std::u16string&, const char*) const override { return true; }
  void didStartApplication(int, const std::u16string&, const char*) const override {}
  void didStopApplication(int) const override {}
};

struct Children {
  std::vector<pid_t> pids;
  explicit Children(int target) {
    int have = 0;
    for (const auto& p : platform::ProcessList::All()) (void)p, ++have;
    for (int i = have; i < target; ++i) {
      pid_t pid = fork();
      if (pid == 0) {
        pause();
        _exit(0);
      }
      if (pid > 0) pids.push_back(pid);
    }
  }
  ~Children() {
    for (pid_t pid : pids) kill(pid, SIGKILL);
    for (pid_t pid : pids) waitpid(pid, nullptr, 0);
  }
};

void BM_PollNothingNew(benchmark::State& state) {
  Children children(static_cast<int>(state.range(0)));
  QuietDelegate delegate;
  brevak::OSXApplicationMonitor monitor(delegate);
  monitor.WatchProcesses();  // the first poll examines everything
  for (auto _ : state) monitor.WatchProcesses();
  state.counters["processes"] = static_cast<double>(monitor.recordCount());
}
BENCHMARK(BM_PollNothingNew)->Arg(1000)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

// The same once the processes are older than the monitor's young age:
// without exec events, young processes are looked at on every poll, older
// ones cost what they did before.
void BM_PollNothingNewSettled(benchmark::State& state) {
  Children children(static_cast<int>(state.range(0)));
  QuietDelegate delegate;
  brevak::OSXApplicationMonitor monitor(delegate);
  monitor.WatchProcesses();
  usleep(static_cast<useconds_t>((brevak::OSXApplicationMonitor::kYoungAge + 0.5) * 1e6));
  monitor.WatchProcesses();
  for (auto _ : state) monitor.WatchProcesses();
  state.counters["processes"] = static_cast<double>(monitor.recordCount());
}
BENCHMARK(BM_PollNothingNewSettled)
    ->Arg(1000)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The same with the exec events subscribed (as the service runs: root):
// each poll also drains the connector's socket, which holds whatever the
// rest of the machine exec'd meanwhile.
void BM_PollNothingNewWithExecEvents(benchmark::State& state) {
  Children children(static_cast<int>(state.range(0)));
  QuietDelegate delegate;
  brevak::OSXApplicationMonitor monitor(delegate);
  monitor.start();  // the timer never fires: nothing runs this thread's loop
  if (!monitor.seesExecs()) {
    state.SkipWithError("no exec events (needs root)");
    return;
  }
  monitor.WatchProcesses();
  for (auto _ : state) monitor.WatchProcesses();
  state.counters["processes"] = static_cast<double>(monitor.recordCount());
  monitor.stop();
}
BENCHMARK(BM_PollNothingNewWithExecEvents)
    ->Arg(1000)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// For comparison: reading every process's stat and status on each poll.
void BM_FullProcessList(benchmark::State& state) {
  Children children(static_cast<int>(state.range(0)));
  std::vector<platform::ProcessInfo> list;
  for (auto _ : state) {
    platform::ProcessList::All(&list);
    benchmark::DoNotOptimize(list.data());
  }
}
BENCHMARK(BM_FullProcessList)->Arg(1000)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

// One new application process: user lookup, executable path, bundle, the
// delegate's answer (each iteration the entry's start time changes, so the
// pid counts as reused and is examined again).
void BM_ExamineNewProcess(benchmark::State& state) {
  if (geteuid() != 0) {
    state.SkipWithError("needs root");
    return;
  }
  char tmpl[] = "/tmp/bvbenchXXXXXX";
  std::string root = mkdtemp(tmpl);
  std::string macos = root + "/Bench.app/Contents/MacOS";
  if (system(("mkdir -p " + macos + " && cp /bin/sleep " + macos + "/bench && chmod -R a+rX " + root).c_str()) != 0) {
    state.SkipWithError("cannot make the bundle");
    return;
  }
  chmod(root.c_str(), 0755);
  std::ofstream(root + "/Bench.app/Contents/Info.plist")
      << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
         "<string>com.example.Bench</string></dict></plist>";
  std::string exe = macos + "/bench";
  pid_t pid = fork();
  if (pid == 0) {
    if (setgid(65534) == 0 && setuid(65534) == 0) execl(exe.c_str(), exe.c_str(), "600", nullptr);
    _exit(127);
  }
  usleep(100000);
  QuietDelegate delegate;
  brevak::OSXApplicationMonitor monitor(delegate);
  platform::ProcessInfo entry;
  entry.pid = pid;
  entry.euid = 65534;
  for (auto _ : state) {
    ++entry.start.tv_usec;
    monitor.WatchProcesses(&entry, 1);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  if (system(("rm -rf " + root).c_str()) != 0) state.SkipWithError("cleanup");
}
BENCHMARK(BM_ExamineNewProcess)->Unit(benchmark::kMicrosecond);

// A poll that finds many new processes of one user, all started from one
// bundle whose Info.plist the user made as large as the bounds admit.
void BM_PollManyNewFromLargeBundle(benchmark::State& state) {
  if (geteuid() != 0) {
    state.SkipWithError("needs root");
    return;
  }
  char tmpl[] = "/tmp/bvbenchXXXXXX";
  std::string root = mkdtemp(tmpl);
  std::string macos = root + "/Big.app/Contents/MacOS";
  if (system(("mkdir -p " + macos + " && cp /bin/sleep " + macos + "/big").c_str()) != 0) {
    state.SkipWithError("cannot make the bundle");
    return;
  }
  {
    std::ofstream info(root + "/Big.app/Contents/Info.plist");
    info << "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>com.example.Big</string>";
    for (int i = 0; i < 4000; i++) info << "<key>k" << i << std::string(3000, 'k') << "</key><true/>";
    info << "</dict></plist>";
  }
  if (system(("chmod -R a+rX " + root).c_str()) != 0) state.SkipWithError("chmod");
  std::string exe = macos + "/big";
  std::vector<platform::ProcessInfo> entries;
  for (int64_t i = 0; i < state.range(0); i++) {
    pid_t pid = fork();
    if (pid == 0) {
      if (setgid(65534) == 0 && setuid(65534) == 0) execl(exe.c_str(), exe.c_str(), "600", nullptr);
      _exit(127);
    }
    platform::ProcessInfo entry;
    entry.pid = pid;
    entry.euid = 65534;
    entries.push_back(entry);
  }
  for (const auto& entry : entries) {
    for (int i = 0; i < 5000; i++) {
      auto path = platform::ProcessList::ExecutablePath(entry.pid);
      if (path && *path == exe) break;
      usleep(2000);
    }
  }
  QuietDelegate delegate;
  brevak::OSXApplicationMonitor monitor(delegate);
  for (auto _ : state) {
    for (auto& entry : entries) ++entry.start.tv_usec;
    monitor.WatchProcesses(entries.data(), entries.size());
  }
  for (const auto& entry : entries) kill(entry.pid, SIGKILL);
  for (const auto& entry : entries) waitpid(entry.pid, nullptr, 0);
  if (system(("rm -rf " + root).c_str()) != 0) state.SkipWithError("cleanup");
}
BENCHMARK(BM_PollManyNewFromLargeBundle)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
