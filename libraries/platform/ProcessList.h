#pragma once
// The process table, read from /proc. Processes that vanish while the list
// is read are skipped. Thread-safe (no shared state).

#include <sys/time.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct ProcessInfo {
  pid_t pid = 0;
  uid_t euid = 0;            // effective user id
  struct timeval start{};    // start time since the epoch (from field 22 of stat)
  std::string comm;          // short command name
};

class ProcessList {
 public:
  // All processes. Reads only /proc/<pid>/stat and status.
  static std::vector<ProcessInfo> All();
  // The same into a caller's vector (reused to avoid allocation on polls).
  static void All(std::vector<ProcessInfo>* out);
  // The executable path of a process (the target of /proc/<pid>/exe).
  static std::optional<std::string> ExecutablePath(pid_t pid);
  // The arguments of a process (/proc/<pid>/cmdline split at NULs).
  static std::optional<std::vector<std::string>> Arguments(pid_t pid);
};

}  // namespace platform
