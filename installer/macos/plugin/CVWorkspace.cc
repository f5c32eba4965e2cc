/*
 * Builds a file URL from an absolute path and starts an application bundle as a separate process.
 * Opening logs the stage that failed; a true result means that the process was started, not that
 * it kept running.
 */
#include "CVWorkspace.h"

#include <spawn.h>

#include <cstring>

#include "platform/Bundle.h"
#include "platform/Log.h"

extern char** environ;

std::optional<std::string> CVFileURLForFolder(const std::string& path) {
  if (path.empty() || path[0] != '/') return std::nullopt;
  static const char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (unsigned char c : path) {
    if (isalnum(c) || strchr("-._~/", c)) {
      url.push_back(static_cast<char>(c));
    } else {
      url.push_back('%');
      // The high four bits come first: a space, 0x20, becomes %20.
      url.push_back(kHex[c >> 4]);
      url.push_back(kHex[c & 0xF]);
    }
  }
  if (url.back() != '/') url.push_back('/');
  return url;
}

bool CVOpenApplication(const std::string& path) {
  auto bundle = platform::Bundle::Open(path);
  if (!bundle) {
    platform::LogError("Cannot open application %s: not a bundle", path.c_str());
    return false;
  }
  auto executable = bundle->ExecutablePath();
  if (!executable) {
    platform::LogError("Cannot open application %s: no executable", path.c_str());
    return false;
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The application outlives the Installer, as one opened from the desktop would.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  char* argv[] = {executable->data(), nullptr};
  pid_t pid;
  // posix_spawn returns the error number itself and need not set errno, which is why strerror gets
  // rc.
  int rc = posix_spawn(&pid, executable->c_str(), nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    platform::LogError("Cannot open application %s: %s", path.c_str(), strerror(rc));
    return false;
  }
  return true;
}
