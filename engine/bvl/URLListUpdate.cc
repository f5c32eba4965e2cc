// Updating a list: the rewrite under the read lock and the swap under the
// write lock.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "bvl/ListVerifier.h"
#include "bvl/URLList.h"
#include "bvl/update/Patch.h"
#include "jni/bv_file.h"
#include "platform/Log.h"

namespace bvl {

namespace {

// Readies the finished file at path to take the place of the list file:
// the same mode and owner as the file it replaces (0644 when there is
// none), and its data on the disk, so that no crash after the exchange can
// leave a list file whose blocks were never written.
void PrepareNewFile(const char* path, const std::string& listPath) {
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) CXX::throw_errno("open", errno);
  struct stat old, mine;
  const bool replaces = stat(listPath.c_str(), &old) == 0;
  int err = 0;
  if (fstat(fd, &mine) != 0) err = errno;
  // Only the super-user may give a file away; otherwise the file stays the
  // updater's own, which is what a list of the updater's own account has.
  if (err == 0 && replaces && (mine.st_uid != old.st_uid || mine.st_gid != old.st_gid))
    (void)fchown(fd, old.st_uid, old.st_gid);
  if (err == 0 && fchmod(fd, replaces ? old.st_mode & 07777 : 0644) != 0) err = errno;
  if (err == 0 && fsync(fd) != 0) err = errno;
  close(fd);
  if (err != 0) CXX::throw_errno("prepare new list file", err);
}

// Puts the folder's entries on the disk after the exchange. The list is
// already in place; a failure only weakens what survives a power loss.
void SyncFolder(const std::string& listPath) {
  std::string copy = listPath;
  const char* folder = bv_dirname(copy.data());
  if (!folder) return;
  int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || fsync(fd) != 0) platform::LogError("cannot sync the list folder %s: %s", folder, strerror(errno));
  if (fd >= 0) close(fd);
}

}  // namespace

void URLList::Update(const update::Patch& patch, int fd, FileIdentity* base,
                     const std::atomic<bool>* cancelled) const {
  ReadWriteLock::ReadGuard guard(*lock_);
  if (base) *base = dictionary_ ? dictionary_->File() : FileIdentity{};
  if (dictionary_) dictionary_->Update(patch, fd, cancelled);
}

FileIdentity URLList::UpdateBase() const {
  ReadWriteLock::ReadGuard guard(*lock_);
  return dictionary_ ? dictionary_->File() : FileIdentity::OfPath(path_.c_str());
}

void URLList::SwapFile(const char* path) { Install(path, nullptr); }

void URLList::SwapFile(const char* path, const FileIdentity& base) { Install(path, &base); }

void URLList::Install(const char* path, const FileIdentity* base) {
  // The new file must be a whole, sound list before it may take the place
  // of the current one: once exchanged, the old content is gone.
  ListVerifier::VerifyFile(path);
  // Outside the lock: checks go on while the data is flushed.
  PrepareNewFile(path, path_);
  {
    ReadWriteLock::WriteGuard guard(*lock_);
    // The new file was made from one file. When another file has been put
    // at the list's path since, replacing it would destroy a list that
    // nobody has read: refuse, and go on serving the loaded one.
    const FileIdentity now = FileIdentity::OfPath(path_.c_str());
    const bool changed =
        base ? now != *base : (dictionary_ && now.exists && !dictionary_->IsFile(now.device, now.inode));
    if (changed) throw CXX::SystemError("list file changed on disk");
    if (dictionary_) dictionary_->Release();
    dictionary_ = nullptr;
    try {
      bv_replace_file(path, path_.c_str());
    } catch (...) {
      // The old file is still in place: go on serving it rather than leave
      // the list without a dictionary.
      try {
        dictionary_ = Dictionary::WithPath(path_.c_str());
      } catch (...) {
        dictionary_ = nullptr;
      }
      throw;
    }
    dictionary_ = Dictionary::WithPath(path_.c_str());
  }
  SyncFolder(path_);
}

}  // namespace bvl
