/*
 * Starts a program with posix_spawn, blocks until that child ends and folds its wait status into
 * one int, throwing SpawnError if either step fails.
 */
#include "platform/Spawn.h"

#include <errno.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {

int Spawn::Run(const std::string& program, const std::vector<std::string>& arguments) {
  // posix_spawn does no PATH search, so a relative name would depend on the current directory.
  if (program.empty() || program[0] != '/') {
    throw SpawnError("SpawnLaunchError", "launch path is not absolute: \"" + program + "\"");
  }
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  // The pointers borrow from the caller's strings, which outlive the call; the reserved 2 are
  // argv[0] and the closing null.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) {
    // glibc reports a failed exec (missing or not executable program) here,
    // not as a child exit status.
    throw SpawnError("SpawnLaunchError", "cannot start " + program + ": " + strerror(rc));
  }

  int status = 0;
  for (;;) {
    pid_t w = waitpid(pid, &status, 0);
    if (w == pid) break;
    // A signal handled by the parent can interrupt the wait while the child still runs.
    if (w < 0 && errno == EINTR) continue;
    throw SpawnError("SpawnWaitError", "cannot wait for " + program + ": " + strerror(errno));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return WTERMSIG(status);
  return status;
}

}  // namespace platform
