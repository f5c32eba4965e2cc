#pragma once
// The login session of a process: the kernel's audit session id, which the
// login service gives the first process of each login and which every
// process started from it inherits. Processes that were not started from a
// login (daemons) share the value 4294967295. Thread-safe.

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace platform {

// The session id of a process; nothing when the process is gone or the
// kernel keeps no sessions.
std::optional<uint32_t> LoginSessionOf(pid_t pid);

}  // namespace platform
