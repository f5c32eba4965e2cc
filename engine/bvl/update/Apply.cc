#include "bvl/update/Apply.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "bvl/update/TemporaryFiles.h"
#include "bvl/ListVerifier.h"
#include "jni/bv_file.h"

namespace bvl::update {

int update_mktmp(const char* path, char** newPath) {
  if (!path) return 0;
  char buffer[1024];
  size_t length = strlen(path);
  if (length >= sizeof buffer) return 0;
  memcpy(buffer, path, length + 1);
  const char* folder = bv_dirname(buffer);
  if (!folder) return 0;
  return CreateHeldTemporaryFile(folder, newPath);
}

void ApplyPatch(URLList& list, const Patch& patch, const std::atomic<bool>* cancelled) {
  // Without a file there is nothing to rewrite: such a list is brought back
  // by a whole-list answer, not by patches.
  if (!list.IsValid()) throw CXX::SystemError("list has no file to patch");
  char* created = nullptr;
  int fd = update_mktmp(list.Path().c_str(), &created);
  if (fd == 0) throw CXX::SystemError("temporary file creation failed");
  const std::string path(created);
  free(created);
  // The descriptor holds the file's lock until the file is installed or
  // removed, so that no other run takes it for a stale one.
  try {
    FileIdentity base;
    list.Update(patch, fd, &base, cancelled);
    list.SwapFile(path.c_str(), base);
  } catch (...) {
    unlink(path.c_str());
    close(fd);
    throw;
  }
  close(fd);
}

void CheckPatchForList(const URLList& list, const Patch& patch) {
  if (patch.Type() != list.Type()) throw CXX::SystemError("patch for another list type");
  if (patch.FirstDate() < list.Date()) throw CXX::SystemError("patch older than the list");
}

void CheckListFileForList(const URLList& list, const char* path) {
  CXX::Ref<Dictionary> received = CXX::Ref<Dictionary>::Adopt(Dictionary::WithPath(path));
  if (received->Type() != list.Type()) throw CXX::SystemError("list file of another type");
  ListVerifier::Verify(*received);
  if (received->Date() < list.Date()) throw CXX::SystemError("list file older than the list");
}

}  // namespace bvl::update
