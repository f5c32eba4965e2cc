#pragma once
// Pieces shared by the runtime's tests: log capture and stdout redirection.

#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/Log.h"

namespace cxxtest {

// Collects the lines written to the system log while it exists.
class LogCapture {
 public:
  LogCapture() {
    platform::SetLogSink([this](platform::LogLevel level, const std::string& line) {
      std::lock_guard<std::mutex> guard(lock_);
      lines_.push_back(line);
      levels_.push_back(level);
    });
  }
  ~LogCapture() { platform::SetLogSink(nullptr); }

  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
  }
  bool AllErrors() {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto level : levels_) {
      if (level != platform::LogLevel::kError) return false;
    }
    return true;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> lines_;
  std::vector<platform::LogLevel> levels_;
};

// Assertions print on standard output; death tests only see standard error.
inline void StdoutToStderr() { dup2(STDERR_FILENO, STDOUT_FILENO); }

}  // namespace cxxtest
