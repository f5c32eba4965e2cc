/*
 * Runs callbacks for descriptors, timers and posted blocks on one thread around epoll. Each pass
 * of RunUntil fires due timers, runs the posted blocks, then sleeps in epoll_wait until the next
 * deadline, a ready descriptor or a wake-up, and calls the descriptor callbacks. Sources and
 * timers are kept without a lock, so they belong to the loop's thread. Other threads reach it
 * through Post, WakeUp and Stop, which use the locked queue, the atomic flags and an eventfd.
 */
#include "platform/RunLoop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <map>
#include <mutex>
#include <queue>
#include <system_error>
#include <vector>

namespace platform {

struct RunLoop::State {
  struct Source {
    int fd;
    uint32_t events;
    std::shared_ptr<FdCallback> callback;  // shared: survives removal while running
  };
  struct Timer {
    double deadline;
    double interval;
    uint64_t order;  // creation order breaks ties between equal deadlines
    std::shared_ptr<Block> callback;
  };
  struct HeapItem {
    double deadline;
    uint64_t order;
    TimerId id;
    // Used with std::greater, this puts the earliest deadline on top of the heap. Of two timers
    // due at 5.0 with orders 3 and 7, the one with order 3 fires first.
    bool operator>(const HeapItem& other) const {
      return deadline != other.deadline ? deadline > other.deadline : order > other.order;
    }
  };

  int epoll_fd = -1;
  int wake_fd = -1;
  // Shared by sources and timers and never reused, so a late event or heap item cannot reach a
  // newer entry. It starts at 1 because 0 marks the wake-up descriptor.
  uint64_t next_id = 1;
  std::map<SourceId, Source> sources;
  std::map<TimerId, Timer> timers;
  // Lazily pruned: an item whose deadline no longer matches its timer is stale.
  std::priority_queue<HeapItem, std::vector<HeapItem>, std::greater<HeapItem>> heap;

  std::mutex posted_lock;
  std::vector<Block> posted;
  std::atomic<bool> wake_pending{false};
  std::atomic<bool> stop_requested{false};
};

namespace {
uint32_t ToEpoll(uint32_t events) {
  uint32_t e = 0;
  if (events & RunLoop::kReadable) e |= EPOLLIN;
  if (events & RunLoop::kWritable) e |= EPOLLOUT;
  return e;
}
}  // namespace

RunLoop::RunLoop() : state_(std::make_unique<State>()) {
  state_->epoll_fd = epoll_create1(EPOLL_CLOEXEC);
  state_->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state_->epoll_fd < 0 || state_->wake_fd < 0) {
    throw std::system_error(errno, std::generic_category(), "run loop");
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = 0;  // id 0 is the wake-up descriptor
  epoll_ctl(state_->epoll_fd, EPOLL_CTL_ADD, state_->wake_fd, &ev);
}

// Closes only the loop's own two descriptors; those given to AddFd stay with their callers.
RunLoop::~RunLoop() {
  close(state_->wake_fd);
  close(state_->epoll_fd);
}

// Each thread gets its own loop, made on first use and destroyed when the thread ends.
RunLoop& RunLoop::Current() {
  thread_local std::unique_ptr<RunLoop> loop(new RunLoop());
  return *loop;
}

// Monotonic seconds, unmoved by changes to the wall clock. Deadlines and the until of RunUntil are
// on this scale.
double RunLoop::Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// epoll carries the id, not a pointer, so events are looked up again when delivered. Throws when
// epoll refuses fd, for example because it is already registered.
RunLoop::SourceId RunLoop::AddFd(int fd, uint32_t events, FdCallback callback) {
  SourceId id = state_->next_id++;
  epoll_event ev{};
  ev.events = ToEpoll(events);
  ev.data.u64 = id;
  if (epoll_ctl(state_->epoll_fd, EPOLL_CTL_ADD, fd, &ev) != 0) {
    throw std::system_error(errno, std::generic_category(), "epoll_ctl");
  }
  state_->sources[id] = State::Source{fd, events, std::make_shared<FdCallback>(std::move(callback))};
  return id;
}

// An unchanged mask costs no system call. With a mask of 0 the descriptor stays registered, and
// epoll still reports errors and hang-ups.
void RunLoop::SetFdEvents(SourceId source, uint32_t events) {
  auto it = state_->sources.find(source);
  if (it == state_->sources.end() || it->second.events == events) return;
  epoll_event ev{};
  ev.events = ToEpoll(events);
  ev.data.u64 = source;
  epoll_ctl(state_->epoll_fd, EPOLL_CTL_MOD, it->second.fd, &ev);
  it->second.events = events;
}

// Leaves the descriptor open. Call this before closing it, as epoll is told which one to drop by
// its number.
void RunLoop::RemoveFd(SourceId source) {
  auto it = state_->sources.find(source);
  if (it == state_->sources.end()) return;
  epoll_ctl(state_->epoll_fd, EPOLL_CTL_DEL, it->second.fd, nullptr);
  state_->sources.erase(it);
}

RunLoop::TimerId RunLoop::AddTimer(double delay, double interval, Block callback) {
  TimerId id = state_->next_id++;
  double deadline = Now() + std::max(0.0, delay);
  state_->timers[id] = State::Timer{deadline, std::max(0.0, interval), id,
                                    std::make_shared<Block>(std::move(callback))};
  state_->heap.push({deadline, id, id});
  return id;
}

// The heap cannot move an item, so a second one is pushed. The old one no longer matches the
// timer's deadline and is dropped when it comes up.
void RunLoop::SetTimerNextFire(TimerId timer, double delay) {
  auto it = state_->timers.find(timer);
  if (it == state_->timers.end()) return;
  it->second.deadline = Now() + std::max(0.0, delay);
  state_->heap.push({it->second.deadline, it->second.order, timer});
}

void RunLoop::RemoveTimer(TimerId timer) { state_->timers.erase(timer); }

bool RunLoop::HasTimer(TimerId timer) const { return state_->timers.count(timer) != 0; }

void RunLoop::Post(Block block) {
  {
    std::lock_guard<std::mutex> guard(state_->posted_lock);
    // The block must be queued before WakeUp, so that a loop that wakes finds it.
    state_->posted.push_back(std::move(block));
  }
  WakeUp();
}

void RunLoop::WakeUp() {
  // Coalesce: one write until the loop has drained the descriptor.
  if (!state_->wake_pending.exchange(true)) {
    uint64_t one = 1;
    ssize_t n = write(state_->wake_fd, &one, sizeof one);
    (void)n;
  }
}

void RunLoop::Stop() {
  // Set before the wake-up, so the loop sees the request when epoll_wait returns.
  state_->stop_requested = true;
  WakeUp();
}

void RunLoop::Run() { RunUntil(INFINITY); }

void RunLoop::RunFor(double seconds) { RunUntil(Now() + seconds); }

// Due timers and posted blocks get a turn even when until has already passed; descriptors are
// polled only while time is left. A new run clears an earlier stop request.
void RunLoop::RunUntil(double until) {
  State& s = *state_;
  s.stop_requested = false;
  std::vector<Block> blocks;
  epoll_event events[64];
  for (;;) {
    if (s.stop_requested) break;

    // Timers that are due.
    double now = Now();
    while (!s.heap.empty() && s.heap.top().deadline <= now) {
      State::HeapItem item = s.heap.top();
      s.heap.pop();
      auto it = s.timers.find(item.id);
      if (it == s.timers.end() || it->second.deadline != item.deadline) continue;  // stale
      std::shared_ptr<Block> callback = it->second.callback;
      if (it->second.interval > 0) {
        double next = it->second.deadline + it->second.interval;
        // With deadline 10, interval 1 and now 13.5, the next firing is at 14.5, not four in a row
        // to catch up.
        if (next <= now) next = now + it->second.interval;  // skip missed firings
        it->second.deadline = next;
        s.heap.push({next, it->second.order, item.id});
      } else {
        // Erased before the call, so HasTimer is already false inside a one-shot callback. The
        // shared pointer taken above keeps the callback alive.
        s.timers.erase(it);
      }
      (*callback)();
      if (s.stop_requested) return;
    }

    // Blocks posted so far.
    {
      std::lock_guard<std::mutex> guard(s.posted_lock);
      // Blocks run without the lock held, so they may call Post themselves; what they post waits
      // for the next pass.
      blocks.swap(s.posted);
    }
    for (Block& block : blocks) {
      block();
      if (s.stop_requested) {
        // Keep the rest for a later run.
        std::lock_guard<std::mutex> guard(s.posted_lock);
        // The rest goes in front of newer blocks to keep the order. If A of A, B, C stops the loop
        // after posting D, the queue becomes B, C, D.
        s.posted.insert(s.posted.begin(), std::make_move_iterator(&block + 1),
                        std::make_move_iterator(blocks.data() + blocks.size()));
        blocks.clear();
        return;
      }
    }
    blocks.clear();

    bool has_posted;
    {
      std::lock_guard<std::mutex> guard(s.posted_lock);
      has_posted = !s.posted.empty();
    }
    // With no source, timer or block left, nothing on this thread could give the loop work, so
    // even Run() returns.
    if (s.sources.empty() && s.timers.empty() && !has_posted) break;

    now = Now();
    if (now >= until) break;
    double wait = until - now;
    while (!s.heap.empty() && !s.timers.count(s.heap.top().id)) s.heap.pop();
    // The top item may be an outdated one of a moved timer. That only ends the wait early, and the
    // next pass discards it.
    if (!s.heap.empty()) wait = std::min(wait, s.heap.top().deadline - now);
    if (has_posted) wait = 0;
    // Rounding up keeps a wait of 0.4 ms from becoming 0 and spinning until the deadline. The cap
    // of 2e9 fits an int and also covers an infinite wait.
    int timeout_ms = wait <= 0 ? 0 : static_cast<int>(std::min(std::ceil(wait * 1000), 2e9));

    int n = epoll_wait(s.epoll_fd, events, 64, timeout_ms);
    // After an interrupted wait n is -1, so the event loop below is skipped and a new pass starts.
    if (n < 0 && errno != EINTR) {
      throw std::system_error(errno, std::generic_category(), "epoll_wait");
    }
    for (int i = 0; i < n; i++) {
      uint64_t id = events[i].data.u64;
      if (id == 0) {
        uint64_t value;
        // The first read resets the eventfd's counter; the next fails at once because the
        // descriptor does not block.
        while (read(s.wake_fd, &value, sizeof value) > 0) {
        }
        // A Post just before this line writes no wake-up, but its block is already queued, and the
        // queue is looked at again before the loop sleeps.
        s.wake_pending = false;
        continue;
      }
      auto it = s.sources.find(id);
      if (it == s.sources.end()) continue;  // removed by an earlier callback
      uint32_t got = 0;
      if (events[i].events & EPOLLIN) got |= kReadable;
      if (events[i].events & EPOLLOUT) got |= kWritable;
      // epoll reports these two without being asked, so a callback can get kError whatever mask it
      // set.
      if (events[i].events & (EPOLLERR | EPOLLHUP)) got |= kError;
      std::shared_ptr<FdCallback> callback = it->second.callback;
      (*callback)(got);
      if (s.stop_requested) return;
    }
  }
}

}  // namespace platform
