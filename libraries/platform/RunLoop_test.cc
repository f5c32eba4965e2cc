/*
 * Drives the loop of the testing thread through its public calls: timers, fd sources, blocks
 * posted by other threads, and stopping. Current() gives tests on one thread the same loop, so a
 * test must leave no source or timer behind, or a later Run() would not return by itself.
 * Callbacks report through locals captured by reference.
 */
#include "platform/RunLoop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using platform::RunLoop;

TEST(RunLoopTest, ReturnsAtOnceWhenNothingIsScheduled) {
  double start = RunLoop::Now();
  RunLoop::Current().Run();
  EXPECT_LT(RunLoop::Now() - start, 1.0);
}

TEST(RunLoopTest, TimersFireByDeadlineThenCreationOrder) {
  RunLoop& loop = RunLoop::Current();
  std::string order;
  loop.AddTimer(0.02, 0, [&] { order += "c"; });
  loop.AddTimer(0.01, 0, [&] { order += "a"; });
  loop.AddTimer(0.01, 0, [&] { order += "b"; });
  loop.Run();  // one-shot timers are removed, so Run returns
  // The timer added first comes last, due at 0.02 against 0.01; the other two keep the order they
  // were added in.
  EXPECT_EQ(order, "abc");
}

TEST(RunLoopTest, RepeatingTimerCanBeRescheduledAndRemovedFromItsCallback) {
  RunLoop& loop = RunLoop::Current();
  int fired = 0;
  // Declared before the call because the callback captures it by reference; it gets its value
  // before Run() can fire the timer.
  RunLoop::TimerId id = 0;
  id = loop.AddTimer(0, 0.005, [&] {
    if (++fired == 3) loop.RemoveTimer(id);
  });
  loop.Run();
  EXPECT_EQ(fired, 3);
  EXPECT_FALSE(loop.HasTimer(id));

  // Moving a far timer closer makes it fire soon.
  bool moved = false;
  RunLoop::TimerId far = loop.AddTimer(3600, 0, [&] { moved = true; });
  loop.SetTimerNextFire(far, 0.001);
  loop.RunFor(2);
  EXPECT_TRUE(moved);
}

TEST(RunLoopTest, FdSourcesReportReadableAndHangUp) {
  RunLoop& loop = RunLoop::Current();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string got;
  RunLoop::SourceId source = 0;
  source = loop.AddFd(fds[0], RunLoop::kReadable, [&](uint32_t events) {
    char buffer[16];
    ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n > 0) got.append(buffer, n);
    // Bytes are appended before this check, so a hang-up reported together with "hi" loses
    // nothing.
    if (n == 0 || (events & RunLoop::kError)) loop.RemoveFd(source);
  });
  loop.AddTimer(0.01, 0, [&] {
    ASSERT_EQ(write(fds[1], "hi", 2), 2);
    close(fds[1]);
  });
  loop.Run();  // ends once the source removed itself
  EXPECT_EQ(got, "hi");
  close(fds[0]);
}

TEST(RunLoopTest, PostFromOtherThreadsRunsEveryBlockOnTheLoopThread) {
  RunLoop& loop = RunLoop::Current();
  std::thread::id loop_thread = std::this_thread::get_id();
  int ran = 0;
  bool all_on_loop = true;
  // A long timer keeps the loop alive while blocks arrive.
  RunLoop::TimerId keep = loop.AddTimer(60, 0, [] {});
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; t++) {
    posters.emplace_back([&] {
      for (int i = 0; i < 250; i++) {
        loop.Post([&] {
          all_on_loop = all_on_loop && std::this_thread::get_id() == loop_thread;
          // 4 threads post 250 blocks each, so block 1000 is the last. The counters are plain
          // variables because the blocks run on one thread.
          if (++ran == 1000) loop.Stop();
        });
      }
    });
  }
  loop.RunFor(30);
  for (auto& p : posters) p.join();
  loop.RemoveTimer(keep);
  EXPECT_EQ(ran, 1000);
  EXPECT_TRUE(all_on_loop);
}

TEST(RunLoopTest, StopFromAnotherThreadEndsRun) {
  std::atomic<bool> returned{false};
  RunLoop* other = nullptr;
  std::atomic<bool> ready{false};
  std::thread runner([&] {
    RunLoop& loop = RunLoop::Current();
    other = &loop;
    loop.AddTimer(3600, 0, [] {});
    // Publishes other: the plain pointer is written before this atomic store and read after ready
    // is seen true.
    ready = true;
    loop.Run();
    returned = true;
  });
  while (!ready) std::this_thread::yield();
  usleep(10000);
  other->Stop();
  runner.join();
  EXPECT_TRUE(returned);
}
