#pragma once
// Helpers that drive launchd through "/bin/launchctl". Each call starts
// launchctl as a child with this program's standard output and error and
// waits for it. Single-threaded use.

#include <sys/types.h>

// Runs "/bin/launchctl" with first and the further arguments up to the
// terminating null pointer, and returns launchctl's exit status; 22 when
// first is null; -1 when launchctl could not be started or waited for (that
// failure is logged at error level).
int _CVLaunchdExecuteActionv(const char* first, ...) __attribute__((sentinel));

// "launchctl unload <plist>" as the current user (root during removal).
int CVLaunchdUnload(const char* plist);

// Unloads the launch agent plist inside the graphical login session of user
// uid, or of every user that has a login-window process when uid is 0. A
// user's session is entered through its login window ("bsexec"), and sudo
// switches to the user by numeric id for the inner launchctl. Exit statuses
// are not looked at.
void CVLaunchdUnloadForUsers(const char* plist, uid_t uid);
