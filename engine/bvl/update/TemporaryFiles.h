#pragma once
// The temporary files of list updates, beside the list file. A file in use
// is held open with an exclusive flock from its creation until it is
// installed or removed; a process that dies (even by SIGKILL) drops the
// lock, so an unlocked temporary file of the list's owner is left over
// from an update that will never finish.

#include <string>

namespace bvl::update {

// Creates a new temporary file in folder ("bvXX" and six letters or
// digits), locked. Returns its descriptor (the lock lasts while it is
// open), 0 on failure; *path receives a malloc'ed copy of its path.
int CreateHeldTemporaryFile(const char* folder, char** path);

// Removes the stale temporary files in the folder of listPath: regular
// files named like CreateHeldTemporaryFile's, owned by the list file's
// owner or by the process's user, that no process holds locked, and that
// are not the list file itself under any name.
// Never waits for a lock; errors are ignored (a file that cannot be
// examined stays).
void RemoveStaleTemporaryFiles(const std::string& listPath);

}  // namespace bvl::update
