#pragma once
// Opening the installed application (showing it in the file manager is
// platform::RevealInFileManager). Failures are ignored by the callers, so
// these report nothing beyond the system log.

#include <optional>
#include <string>

// "file://" URL of a folder (absolute path, trailing slash, each byte
// outside the unreserved set and '/' percent-encoded); nothing when path is
// not absolute.
std::optional<std::string> CVFileURLForFolder(const std::string& path);

// Starts the application bundle at path: its bundle executable, with no arguments, in a
// session of its own, without waiting for it. False when it cannot start.
bool CVOpenApplication(const std::string& path);
