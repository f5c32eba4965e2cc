#pragma once
// Writing the install settings file. Its path lies in a folder that every
// account may write to, so any other account may have put something there
// first: a link to a file of its choice, a folder, or a file it keeps open
// to read what we write. Whatever is there is removed without being
// followed, and the file is then made anew, so that only we can have it.

#include <string>

// Removes what is at path (a link or file with unlink, a folder with rmdir:
// a folder with contents stays), then creates a new regular file there with
// O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600 and this process's effective user as
// owner, and writes bytes to it. False, with a reason in *error, when
// anything is left in the way or a step fails; a file of ours that could not
// be written whole is removed again.
bool CVWriteInstallSettingsFile(const std::string& path, const std::string& bytes, std::string* error);
