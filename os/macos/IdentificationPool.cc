/*
 * Runs a possibly blocking identify function on detached worker threads. Submit queues a job and
 * may start a worker; the worker takes the job, calls identify without the lock, then stores the
 * result and signals completion. WaitFor sleeps on that signal until a deadline, after which
 * IsDone tells which answers arrived. One mutex in the shared state guards the queue, the counters
 * and the done flags.
 */
#include "IdentificationPool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace brevak {

struct IdentificationPool::Job {
  pid_t pid = 0;
  bool done = false;  // under Shared::mutex
  platform::ProcessProgram result;
};

struct IdentificationPool::Shared {
  explicit Shared(Identify fn) : identify(std::move(fn)) {}
  Identify identify;
  std::mutex mutex;
  std::condition_variable work;
  std::condition_variable done;
  std::deque<std::shared_ptr<Job>> queue;
  size_t workers = 0;
  // Workers inside the wait, including those already notified but not yet awake.
  size_t idle = 0;
  bool closing = false;
};

IdentificationPool::IdentificationPool(Identify identify)
    : shared_(std::make_shared<Shared>(std::move(identify))) {}

// Dropped jobs stay not done. Idle workers wake and exit; a busy one finishes its call first and
// keeps the shared state alive through its own pointer.
IdentificationPool::~IdentificationPool() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->closing = true;
  shared_->queue.clear();
  shared_->work.notify_all();
}

std::shared_ptr<IdentificationPool::Job> IdentificationPool::Submit(pid_t pid) {
  auto job = std::make_shared<Job>();
  job->pid = pid;
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->queue.push_back(job);
  // The queue still counts jobs that notified workers have not picked up: with one idle worker and
  // one such job, a second job makes 2 > 1 and starts a thread.
  if (shared_->queue.size() > shared_->idle && shared_->workers < kMaxWorkers) {
    try {
      // The new worker needs the mutex held here, so it cannot run ahead of the count below.
      std::thread(RunWorker, shared_).detach();
      ++shared_->workers;
    } catch (const std::system_error&) {
      // No thread now: the job waits for a worker that comes free, or for
      // the next submission to try again.
    }
  }
  shared_->work.notify_one();
  return job;
}

std::shared_ptr<IdentificationPool::Job> IdentificationPool::Answered(
    pid_t pid, platform::ProcessProgram result) {
  auto job = std::make_shared<Job>();
  job->pid = pid;
  job->result = std::move(result);
  job->done = true;
  return job;
}

void IdentificationPool::WaitFor(const std::vector<std::shared_ptr<Job>>& jobs,
                                 Clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  // Returning does not mean success, as the deadline also ends the wait. An empty list returns at
  // once.
  shared_->done.wait_until(lock, deadline, [&] {
    for (const auto& job : jobs) {
      if (!job->done) return false;
    }
    return true;
  });
}

bool IdentificationPool::IsDone(const Job& job) const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return job.done;
}

const platform::ProcessProgram& IdentificationPool::Result(const Job& job) const {
  // Read without the lock, so call it only once IsDone has returned true; the worker does not
  // touch the job after that.
  return job.result;
}

void IdentificationPool::RunWorker(std::shared_ptr<Shared> shared) {
  std::unique_lock<std::mutex> lock(shared->mutex);
  for (;;) {
    ++shared->idle;
    shared->work.wait(lock, [&] { return shared->closing || !shared->queue.empty(); });
    --shared->idle;
    if (shared->queue.empty()) break;  // closing
    std::shared_ptr<IdentificationPool::Job> job = std::move(shared->queue.front());
    shared->queue.pop_front();
    // identify may never return, so it must not hold the lock that the poller and the other
    // workers need.
    lock.unlock();
    platform::ProcessProgram result;
    try {
      result = shared->identify(job->pid);
    } catch (...) {
      result = platform::ProcessProgram();  // unreadable
    }
    lock.lock();
    job->result = std::move(result);
    job->done = true;
    shared->done.notify_all();
  }
  --shared->workers;
}

}  // namespace brevak
