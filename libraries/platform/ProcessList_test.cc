/*
 * Checks the process readers against facts the test can get for itself: its own pid, user, clock
 * and /proc/self/exe, and a child it starts and ends. One test uses the stateless ProcessList. The
 * other drives a single ProcessTable through four scans of one vector, since what a scan gives
 * depends on the scans before it.
 */
#include "platform/ProcessList.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/ProcessTable.h"

namespace {

// The pointer leads into the vector, so it holds only until the next Scan refills it. Null when
// the pid is not listed.
const platform::ProcessInfo* Find(const std::vector<platform::ProcessInfo>& all, pid_t pid) {
  auto it = std::find_if(all.begin(), all.end(), [&](const auto& p) { return p.pid == pid; });
  return it == all.end() ? nullptr : &*it;
}

// The caller must end and reap the child. When exec fails, _exit leaves without running the test
// program's exit handlers in the child.
pid_t StartSleeper() {
  pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

}  // namespace

TEST(ProcessListTest, ListsThisProcessWithItsStartTimeAndExecutable) {
  timeval now;
  gettimeofday(&now, nullptr);
  auto all = platform::ProcessList::All();
  const platform::ProcessInfo* self = Find(all, getpid());
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->euid, geteuid());
  EXPECT_GT(self->start.tv_sec, 0);
  EXPECT_LE(self->start.tv_sec, now.tv_sec);
  EXPECT_GT(self->start.tv_sec, now.tv_sec - 3600) << "this test started less than an hour ago";
  EXPECT_FALSE(self->comm.empty());

  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  // readlink adds no terminating NUL, so the length n bounds the string below.
  ASSERT_GT(n, 0);
  EXPECT_EQ(platform::ProcessList::ExecutablePath(getpid()), std::string(exe, n));
  auto args = platform::ProcessList::Arguments(getpid());
  ASSERT_TRUE(args);
  EXPECT_FALSE(args->empty());
  EXPECT_FALSE(platform::ProcessList::ExecutablePath(-1));
}

TEST(ProcessTableTest, SeesNewAndEndedProcessesAcrossScans) {
  platform::ProcessTable table;
  std::vector<platform::ProcessInfo> scan;
  ASSERT_TRUE(table.Scan(&scan));
  ASSERT_NE(Find(scan, getpid()), nullptr);

  // The table remembers a process from its first sighting, so the child is
  // looked at only once it has become "sleep".
  pid_t child = StartSleeper();
  ASSERT_GT(child, 0);
  // Waits at most 500 times 10 ms, about 5 s.
  for (int i = 0; i < 500 && platform::ProcessList::ExecutablePath(child) != "/usr/bin/sleep"; i++) {
    usleep(10000);
  }
  ASSERT_TRUE(table.Scan(&scan));
  const platform::ProcessInfo* seen = Find(scan, child);
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(seen->comm, "sleep");
  // Copied out because the next Scan rewrites the entry that seen points to.
  timeval start = seen->start;

  // A second scan with nothing new gives the same entry.
  ASSERT_TRUE(table.Scan(&scan));
  seen = Find(scan, child);
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(seen->start.tv_sec, start.tv_sec);
  EXPECT_EQ(seen->start.tv_usec, start.tv_usec);

  kill(child, SIGKILL);
  // Until it is reaped, a killed child stays in /proc as a zombie.
  waitpid(child, nullptr, 0);
  ASSERT_TRUE(table.Scan(&scan));
  EXPECT_EQ(Find(scan, child), nullptr) << "an ended and reaped process is gone";
}
