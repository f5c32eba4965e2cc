#pragma once
// A run loop per thread: file-descriptor sources, timers, blocks posted from
// any thread, wake-up and stop. One loop iteration runs in phases:
//
//   1. read the monotonic clock
//   2. fire due timers (earliest deadline first; equal deadlines in order of
//      creation); a repeating timer is re-armed from its previous deadline
//   3. run the blocks posted so far (blocks posted while they run wait for
//      the next iteration)
//   4. compute the wait from the nearest timer (0 if blocks are pending)
//   5. wait in epoll
//   6. dispatch fd events
//
// Run() returns after Stop(), or as soon as nothing is scheduled: no fd
// source, no timer and no pending block. Everything but Post(), Stop() and
// WakeUp() must be called on the loop's own thread; callbacks run there.
// A callback may add or remove sources and timers, including itself.

#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

class RunLoop {
 public:
  using SourceId = uint64_t;  // 0 is never a valid id
  using TimerId = uint64_t;   // 0 is never a valid id

  // Event bits for fd sources.
  static constexpr uint32_t kReadable = 1;
  static constexpr uint32_t kWritable = 2;
  static constexpr uint32_t kError = 4;   // error or hang-up, always reported
  using FdCallback = std::function<void(uint32_t events)>;
  using Block = std::function<void()>;

  // The loop of the calling thread, created on first use and destroyed with
  // the thread.
  static RunLoop& Current();

  ~RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  // Watches fd for the given events; the loop never closes fd.
  SourceId AddFd(int fd, uint32_t events, FdCallback callback);
  void SetFdEvents(SourceId source, uint32_t events);
  void RemoveFd(SourceId source);

  // A timer that fires after delay seconds, then every interval seconds
  // (interval 0: once, then it is removed).
  TimerId AddTimer(double delay, double interval, Block callback);
  // Moves the next firing to delay seconds from now.
  void SetTimerNextFire(TimerId timer, double delay);
  void RemoveTimer(TimerId timer);
  bool HasTimer(TimerId timer) const;

  // Thread-safe: runs block on the loop's thread in its next iteration.
  void Post(Block block);
  // Thread-safe: makes a waiting loop run an iteration.
  void WakeUp();
  // Thread-safe: makes Run() / RunFor() return after the current callback.
  void Stop();

  void Run();
  // Runs at most seconds (for tests and bounded waits); returns early on
  // Stop() or when nothing is scheduled.
  void RunFor(double seconds);

  // Seconds on the monotonic clock.
  static double Now();

 private:
  RunLoop();
  struct State;
  std::unique_ptr<State> state_;
  void RunUntil(double deadline);
};

}  // namespace platform
