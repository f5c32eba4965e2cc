#pragma once
// Running a helper program as a child and waiting for it: posix_spawn of an
// absolute path with the given arguments, the parent's environment and its
// standard streams, then waitpid until the child has ended.
//
// Thread-compatible; each call waits for its own child only.

#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

// Raised when the child cannot be started or cannot be waited for. name()
// is a short fixed word for the kind of failure, what() the details.
class SpawnError : public std::runtime_error {
 public:
  SpawnError(const char* name, const std::string& what) : std::runtime_error(what), name_(name) {}
  const char* name() const noexcept { return name_; }

 private:
  const char* name_;
};

class Spawn {
 public:
  // Runs program (an absolute path) with argv[0] = program followed by
  // arguments, and waits until it ends. Returns its exit status (0..255),
  // or, for a child ended by a signal, the signal's number.
  // Throws SpawnError when the program cannot be started (missing, not
  // executable) or waiting fails.
  static int Run(const std::string& program, const std::vector<std::string>& arguments);
};

}  // namespace platform
