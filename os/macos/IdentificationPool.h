#pragma once
// Identifies processes on worker threads, so that a poll can wait for the
// answers with a deadline and go on without the ones that do not come.
//
// Reading a process's files may block for good: an executable on a file
// system whose server never answers stalls the thread that opens it. Such
// a worker is given up on, never joined; the pool starts another one for
// the rest of the work, up to a limit. Workers hold the pool's shared state
// themselves, so a pool may be destroyed while a worker is stuck.
//
// Submit, WaitFor and IsDone are called from one thread (the poller's).

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "platform/ProcessIdentity.h"

namespace brevak {

class IdentificationPool {
 public:
  using Identify = std::function<platform::ProcessProgram(pid_t)>;
  using Clock = std::chrono::steady_clock;
  struct Job;
  // Worker threads at most (stuck ones included).
  static constexpr size_t kMaxWorkers = 32;

  explicit IdentificationPool(Identify identify);
  ~IdentificationPool();
  IdentificationPool(const IdentificationPool&) = delete;
  IdentificationPool& operator=(const IdentificationPool&) = delete;

  // Starts identifying pid.
  std::shared_ptr<Job> Submit(pid_t pid);
  // A job whose answer is known without asking.
  static std::shared_ptr<Job> Answered(pid_t pid, platform::ProcessProgram result);
  // Waits until every job of jobs is done or the deadline has passed.
  void WaitFor(const std::vector<std::shared_ptr<Job>>& jobs, Clock::time_point deadline);
  // The answer of a job that is done; nothing while it runs.
  bool IsDone(const Job& job) const;
  const platform::ProcessProgram& Result(const Job& job) const;

 private:
  struct Shared;
  static void RunWorker(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
};

}  // namespace brevak
