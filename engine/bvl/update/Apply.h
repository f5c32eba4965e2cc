#pragma once
// Applying a merged patch to a list, shared by the updater and the maker's
// offline tool.

#include "bvl/URLList.h"
#include "bvl/update/Patch.h"

namespace bvl::update {

// Creates an empty temporary file ("bvXXXXXXXX") in the folder of path,
// locked while its descriptor is open (TemporaryFiles.h). Returns its
// descriptor, 0 on failure; *newPath receives a malloc'ed copy of its path.
int update_mktmp(const char* path, char** newPath);

// Rewrites the list with the patch into a temporary file beside it and
// swaps it in. The temporary file is removed on every failure. Throws
// SystemError "temporary file creation failed", "list has no file to
// patch", and the errors of URLList::Update and URLList::SwapFile; once
// *cancelled is true the rewrite stops with UserCancelError.
void ApplyPatch(URLList& list, const Patch& patch, const std::atomic<bool>* cancelled = nullptr);

// Refuses a merged patch that does not belong on the list: one of another
// list type ("patch for another list type") or one whose oldest file is
// older than the list ("patch older than the list"), which would roll the
// list back.
void CheckPatchForList(const URLList& list, const Patch& patch);
// Refuses a received whole list that may not replace the list: one of
// another type ("list file of another type"), one that fails
// bvl::ListVerifier, or one older than the list ("list file older than the
// list").
void CheckListFileForList(const URLList& list, const char* path);

}  // namespace bvl::update
