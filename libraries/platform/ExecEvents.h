#pragma once
// Which processes have started a new program (exec) since the last look,
// from the kernel's process-events connector.
//
// A process keeps its pid and start time across exec, so a poll of the
// process table alone cannot tell that the program behind a known pid has
// changed. The connector reports every exec with the pid; Drain() hands
// over what came since the previous Drain() without blocking.
//
// The connector needs CAP_NET_ADMIN in the initial namespaces and a kernel
// built with process events. Without it Open() fails and an ExecEvents
// stays closed: Drain() then reports nothing.
//
// When the socket's queue overflowed (more execs than it holds between two
// drains), some pids are lost; Drain() says so, and the caller has to look
// at every process again.
//
// Not thread-safe: one ExecEvents per polling thread.

#include <sys/types.h>

#include <vector>

namespace platform {

class ExecEvents {
 public:
  ExecEvents() = default;
  ~ExecEvents();
  ExecEvents(const ExecEvents&) = delete;
  ExecEvents& operator=(const ExecEvents&) = delete;

  // Subscribes to the kernel's process events. False (and closed) when they
  // cannot be had; errno tells why. Opening an open ExecEvents does nothing.
  bool Open();
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

  // Appends to *pids the process ids (thread-group ids, as /proc lists them)
  // that exec'd since the last drain, possibly with repeats. Returns false
  // when events were lost to an overflow since the last drain. A closed
  // ExecEvents appends nothing and returns true.
  bool Drain(std::vector<pid_t>* pids);

  // The socket, for tests that fill its queue.
  int Descriptor() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace platform
