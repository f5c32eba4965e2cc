/*
 * Runs launchctl as a child process, either once for the current user or once per logged-in user
 * inside that user's session. The public calls build an argument list and pass it through
 * _CVLaunchdExecuteActionv to ExecuteAction, which does the spawning and turns standard exceptions
 * into -1. The per-user path first picks login-window processes from the process list, then
 * repeats the command for each. No state is kept between calls.
 */
#include "Corvista/CVLaunchd.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <exception>
#include <map>
#include <string>
#include <vector>

#include "platform/Log.h"
#include "platform/ProcessList.h"
#include "platform/Spawn.h"

namespace {

constexpr const char kLaunchctl[] = "/bin/launchctl";
constexpr const char kSudo[] = "/usr/bin/sudo";
constexpr const char kLoginWindow[] = "loginwindow";
// The process table's command names are compared over this many bytes.
constexpr size_t kCommandNameSize = 16;

int ExecuteAction(const std::vector<std::string>& arguments) {
  try {
    // The first matching handler wins, so SpawnError comes before std::exception to get its own
    // name into the log.
    return platform::Spawn::Run(kLaunchctl, arguments);
  } catch (const platform::SpawnError& e) {
    platform::LogError("%s caught in %s (%s:%li): %s", e.name(), "_CVLaunchdExecuteActionv",
                       "CVLaunchd", 50L, e.what());
  } catch (const std::exception& e) {
    platform::LogError("%s caught in %s (%s:%li): %s", "Undefined Exception",
                       "_CVLaunchdExecuteActionv", "CVLaunchd", 50L, e.what());
  }
  return -1;
}

void ExecuteActionForUsers(const char* action, const char* plist, uid_t uid) {
  // The first login window of each user, by effective user id.
  std::map<uid_t, pid_t> loginWindows;
  for (const platform::ProcessInfo& process : platform::ProcessList::All()) {
    if (process.pid <= 0) continue;
    // The name has 11 characters, so its terminating null falls within the 16 compared bytes and a
    // longer name such as "loginwindow2" does not match.
    if (strncmp(process.comm.c_str(), kLoginWindow, kCommandNameSize) != 0) continue;
    // emplace keeps an existing entry, so a user's later login windows are ignored.
    loginWindows.emplace(process.euid, process.pid);
  }
  if (loginWindows.empty()) return;
  if (uid != 0) {
    auto found = loginWindows.find(uid);
    if (found == loginWindows.end()) return;
    // The entry is copied before the swap, which leaves a map of one user for the loop below.
    std::map<uid_t, pid_t> one{*found};
    loginWindows.swap(one);
  }
  // For user 501 with login window 123 this runs: launchctl bsexec 123 /usr/bin/sudo -u #501
  // /bin/launchctl unload -S Aqua <plist>. The "#" makes sudo read a numeric id.
  for (const auto& [user, pid] : loginWindows) {
    char pidText[16];
    char userText[16];
    snprintf(pidText, sizeof pidText, "%u", static_cast<unsigned>(pid));
    snprintf(userText, sizeof userText, "#%u", static_cast<unsigned>(user));
    // launchctl enters the bootstrap namespace of the user's login window,
    // sudo becomes the user, and the inner launchctl acts on the agent for
    // the graphical ("Aqua") session.
    _CVLaunchdExecuteActionv("bsexec", pidText, kSudo, "-u", userText, kLaunchctl, action, "-S",
                             "Aqua", plist, nullptr);
  }
}

}  // namespace

int _CVLaunchdExecuteActionv(const char* first, ...) {
  if (first == nullptr) return 22;
  // The list ends at the first null, so a null plist would cut the command short.
  std::vector<std::string> arguments{first};
  va_list args;
  va_start(args, first);
  while (const char* next = va_arg(args, const char*)) arguments.emplace_back(next);
  va_end(args);
  return ExecuteAction(arguments);
}

int CVLaunchdUnload(const char* plist) {
  return _CVLaunchdExecuteActionv("unload", plist, nullptr);
}

void CVLaunchdUnloadForUsers(const char* plist, uid_t uid) {
  ExecuteActionForUsers("unload", plist, uid);
}
