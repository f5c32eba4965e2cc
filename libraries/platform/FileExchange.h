#pragma once
// Atomic exchange of two files' contents (by name), as the list updater
// needs to put a rewritten list in place while keeping the old one until the
// new one is there.

namespace platform {

// Exchanges the files at a and b atomically: afterwards a names b's old
// file and b names a's. Returns 0, or -1 with errno: ENOENT when either is
// missing, ENOTSUP when the file system cannot exchange, others as the
// system reports them (EXDEV across file systems).
int ExchangeFiles(const char* a, const char* b);

}  // namespace platform
