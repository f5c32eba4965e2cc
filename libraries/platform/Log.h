#pragma once
// The system log. Survivable failures of the product are written here at
// error level; one warning exists. On Linux the lines go to syslog(3).
//
// Tests install a sink to see the exact lines instead. Thread-safe.

#include <functional>
#include <string>

namespace platform {

enum class LogLevel { kError = 3, kWarning = 4 };

// Writes one line (printf-style) at the given level.
void Log(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Replaces where lines go; an empty function restores syslog. The sink is
// called with the formatted line, without a trailing newline.
using LogSink = std::function<void(LogLevel, const std::string&)>;
void SetLogSink(LogSink sink);

}  // namespace platform
