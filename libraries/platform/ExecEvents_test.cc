#include "platform/ExecEvents.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

namespace {

// Runs /bin/true in a child (fork, then exec) and waits for it.
pid_t RunTrue() {
  pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/true", "true", nullptr);
    _exit(127);
  }
  waitpid(pid, nullptr, 0);
  return pid;
}

bool Contains(const std::vector<pid_t>& pids, pid_t pid) {
  return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

class ExecEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!events_.Open()) GTEST_SKIP() << "no process events here (needs CAP_NET_ADMIN): " << strerror(errno);
  }
  platform::ExecEvents events_;
};

TEST_F(ExecEventsTest, ReportsEachExecOnce) {
  std::vector<pid_t> pids;
  EXPECT_TRUE(events_.Drain(&pids));
  pid_t child = RunTrue();
  pids.clear();
  EXPECT_TRUE(events_.Drain(&pids));
  EXPECT_TRUE(Contains(pids, child));
  // The fork alone is no exec: a child that never execs is not reported.
  pid_t plain = fork();
  if (plain == 0) _exit(0);
  waitpid(plain, nullptr, 0);
  pids.clear();
  EXPECT_TRUE(events_.Drain(&pids));
  EXPECT_FALSE(Contains(pids, child)) << "drained already";
  EXPECT_FALSE(Contains(pids, plain));
  EXPECT_TRUE(events_.Open()) << "opening again keeps the subscription";
}

TEST_F(ExecEventsTest, OverflowIsReportedOnceAndEventsGoOn) {
  // The smallest queue the kernel allows holds a handful of events.
  int size = 1;
  ASSERT_EQ(0, setsockopt(events_.Descriptor(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size));
  for (int i = 0; i < 200; ++i) RunTrue();
  std::vector<pid_t> pids;
  EXPECT_FALSE(events_.Drain(&pids));
  // Room again, so the rest of the machine cannot overflow it meanwhile.
  size = 1 << 20;
  ASSERT_EQ(0, setsockopt(events_.Descriptor(), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size));
  pids.clear();
  events_.Drain(&pids);
  pid_t child = RunTrue();
  pids.clear();
  events_.Drain(&pids);
  EXPECT_TRUE(Contains(pids, child));
}

TEST(ExecEventsClosedTest, DrainsNothing) {
  platform::ExecEvents events;
  EXPECT_FALSE(events.IsOpen());
  std::vector<pid_t> pids = {7};
  EXPECT_TRUE(events.Drain(&pids));
  EXPECT_EQ(std::vector<pid_t>{7}, pids);
  if (events.Open()) {
    events.Close();
    EXPECT_FALSE(events.IsOpen());
    RunTrue();
    EXPECT_TRUE(events.Drain(&pids));
    EXPECT_EQ(std::vector<pid_t>{7}, pids);
  }
}

}  // namespace
