#pragma once
// Small file and memory helpers shared by the list and update code.

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Creates a new empty file "<folder>/bvXXXXXXXX" (mode 0600, read-write).
// Returns its descriptor, or 0 on failure (null folder, a path that would
// not fit in 1024 bytes with its terminator, failed creation). When path
// is not null it receives a malloc'ed copy of the file's path.
int bv_mkstemp(const char* folder, char** path);

// The folder part of path, computed in place. Returns path, a constant "."
// for a null or empty path, or null with errno ENAMETOOLONG when the result
// would be 1024 bytes or longer.
char* bv_dirname(char* path);

// The last byte equal to c among the first n bytes at s, or null.
void* bv_memrchr(const void* s, int c, size_t n);

#ifdef __cplusplus
}

// Replaces target by source atomically where the file system can exchange
// the two, otherwise by renaming source over target. Throws through
// CXX::throw_errno with "replace_file" when it cannot.
void bv_replace_file(const char* source, const char* target);
#endif
