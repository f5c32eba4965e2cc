#pragma once
// A process table that is read again and again (a poll every fraction of a
// second for the life of the machine), so each read must cost little when
// little has changed.
//
// A ProcessTable remembers what it read about each process and holds a
// process descriptor (pidfd) for it; the kernel marks the descriptor when
// the process ends. A process whose descriptor is unmarked is still the
// same process (its pid cannot have been reused), so its remembered entry
// is given again without reading anything under /proc/<pid>. Only new pids
// and ended processes are read. A process for which no descriptor can be
// had (descriptor limit, zombies) is read on every scan.
//
// Not thread-safe: one ProcessTable per polling thread.

#include <sys/types.h>

#include <memory>
#include <vector>

#include "platform/ProcessList.h"

namespace platform {

class ProcessTable {
 public:
  ProcessTable();
  ~ProcessTable();
  ProcessTable(const ProcessTable&) = delete;
  ProcessTable& operator=(const ProcessTable&) = delete;

  // Fills *out with every process, in /proc's order; the vector and its
  // strings are reused. False when /proc cannot be read (then *out is empty).
  bool Scan(std::vector<ProcessInfo>* out);

  // The next Scan reads the process pid afresh, as if it were new: for a
  // process known to have changed in place (a new program through exec
  // keeps pid and start time, but not necessarily the user or the name).
  void Reread(pid_t pid);
  // The next Scan reads the user of process pid afresh (and only that): a
  // process may change its user without exec.
  void RereadUser(pid_t pid);
  // The next Scan reads every process afresh.
  void RereadAll();

  // The process descriptor held for pid since the scan that listed it, or
  // -1 (not listed, ended, or no descriptor could be had). It stays the
  // table's; callers that keep it take their own copy.
  int ProcessDescriptor(pid_t pid) const;

  // Descriptors held at present (for tests and measurements).
  size_t HeldDescriptors() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
