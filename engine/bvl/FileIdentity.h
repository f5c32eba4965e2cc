#pragma once
// Which file a path named at one moment: its device and inode, or none.
// An update records the file it was made from, so that its result replaces
// only that file and never one that another writer put there since.

#include <sys/stat.h>
#include <sys/types.h>

namespace bvl {

struct FileIdentity {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;

  static FileIdentity Of(const struct stat& st) { return FileIdentity{true, st.st_dev, st.st_ino}; }
  // The file at path now (following symbolic links); none when there is no
  // file there or it cannot be examined.
  static FileIdentity OfPath(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 ? Of(st) : FileIdentity{};
  }
  bool operator==(const FileIdentity& other) const {
    return exists == other.exists && (!exists || (device == other.device && inode == other.inode));
  }
  bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

}  // namespace bvl
