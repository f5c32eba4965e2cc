/*
 * Formats printf-style messages into one line and hands it to the installed sink, or to syslog
 * when none is set. One lock covers both the swap and the call of the sink, so a sink must not log
 * or replace itself: the mutex is not recursive.
 */
#include "platform/Log.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

namespace platform {
namespace {

std::mutex& SinkLock() {
  static std::mutex lock;
  return lock;
}

LogSink& Sink() {
  static LogSink sink;
  return sink;
}

void WriteV(LogLevel level, const char* format, va_list args) {
  va_list copy;
  // The first pass consumes the copy; args stays fresh for a second pass.
  va_copy(copy, args);
  char small[512];
  int n = vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return;
  std::string line;
  // n leaves out the terminator, so 511 characters fit and 512 do not.
  if (static_cast<size_t>(n) < sizeof small) {
    line.assign(small, n);
  } else {
    std::vector<char> big(n + 1);
    vsnprintf(big.data(), big.size(), format, args);
    line.assign(big.data(), n);
  }
  std::lock_guard<std::mutex> guard(SinkLock());
  if (Sink()) {
    Sink()(level, line);
  } else {
    syslog(level == LogLevel::kError ? LOG_ERR : LOG_WARNING, "%s", line.c_str());
  }
}

}  // namespace

void Log(LogLevel level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteV(level, format, args);
  va_end(args);
}

void LogError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteV(LogLevel::kError, format, args);
  va_end(args);
}

void SetLogSink(LogSink sink) {
  std::lock_guard<std::mutex> guard(SinkLock());
  Sink() = std::move(sink);
}

}  // namespace platform
