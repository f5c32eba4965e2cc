#include "bvl/update/TemporaryFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "jni/bv_file.h"

namespace bvl::update {

namespace {

// bv_mkstemp's names: "bv", then the template's "XXXXXXXX" of which the C
// library replaces the last six by letters and digits.
bool IsTemporaryName(const char* name) {
  if (strlen(name) != 10 || memcmp(name, "bvXX", 4) != 0) return false;
  for (const char* p = name + 4; *p; ++p) {
    const char c = *p;
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Removes name from the folder if it is a stale temporary file of the list
// owner's or of this process's user (who creates them, even for a list of
// another account).
void RemoveIfStale(int folder, const char* name, uid_t owner, const struct stat* list) {
  struct stat before;
  if (fstatat(folder, name, &before, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISREG(before.st_mode) || (before.st_uid != owner && before.st_uid != geteuid())) return;
  if (list && SameFile(before, *list)) return;
  // Non-blocking, without following links: the name may have changed
  // into anything since it was examined.
  const int fd = openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat opened, now;
  // Removed only while this lock is held and the name still names the
  // locked file: a file that its creator is about to lock is either seen
  // locked, or its creator finds its name gone and makes another.
  if (fstat(fd, &opened) == 0 && SameFile(opened, before) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(now, opened))
    unlinkat(folder, name, 0);
  close(fd);
}

}  // namespace

int CreateHeldTemporaryFile(const char* folder, char** path) {
  // Another run may take a file for stale between its creation and its
  // lock and remove it; then the name is gone and another file is made.
  for (int attempt = 0; attempt < 8; ++attempt) {
    char* created = nullptr;
    const int fd = bv_mkstemp(folder, &created);
    if (fd == 0) return 0;
    struct stat opened, named;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &opened) == 0 && stat(created, &named) == 0 &&
        SameFile(opened, named)) {
      if (path)
        *path = created;
      else
        free(created);
      return fd;
    }
    close(fd);
    free(created);
  }
  return 0;
}

void RemoveStaleTemporaryFiles(const std::string& listPath) {
  std::string copy = listPath;
  const char* folderPath = bv_dirname(copy.data());
  if (!folderPath) return;
  struct stat list;
  const bool hasList = stat(listPath.c_str(), &list) == 0;
  const uid_t owner = hasList ? list.st_uid : geteuid();
  const int folder = open(folderPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return;
  DIR* entries = fdopendir(folder);
  if (!entries) {
    close(folder);
    return;
  }
  while (dirent* entry = readdir(entries)) {
    if (IsTemporaryName(entry->d_name)) RemoveIfStale(folder, entry->d_name, owner, hasList ? &list : nullptr);
  }
  closedir(entries);
}

}  // namespace bvl::update
