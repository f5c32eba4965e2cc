#pragma once
// The list the service holds: one list file's dictionary, its path and
// type, guarded by a read-write lock so that an updated file can be swapped
// in while checks run. Checks, Date, DomainCount and IsValid take the lock
// for reading; a swap takes it for writing. Type and Path do not lock.
//
// A list is loaded (a dictionary is present) or empty (no file could be
// read; checks answer 0x8002).

#include <cstddef>
#include <cstdint>
#include <string>

#include "CXXRuntime/CXXBase"
#include "bvl/BvlTypes.h"
#include "bvl/Dictionary.h"
#include "bvl/ReadWriteLock.h"

namespace bvl {

namespace update {
class Patch;
}

class URLList : public CXX::Object {
  CXX_DECLARE_CLASS(URLList, CXX::Object);

 public:
  // Opens the list at path. flags is accepted and ignored. With type 0 the
  // file must load (its errors propagate); with another type a file that
  // cannot be read (a SystemError) is logged and gives an empty list of that
  // type. Other errors propagate.
  static URLList* WithPath(const char* path, unsigned int flags, BVBaseType type);
  void InitWithPath(const char* path, unsigned int flags, BVBaseType type);
  void Dealloc() override;

  bool IsValid() const;
  BVBaseType Type() const { return type_; }
  const std::string& Path() const { return path_; }
  uint32_t DomainCount() const;
  double Date() const;

  // The check result of one URL under the read lock: 0x8002 when no file is
  // loaded, else Dictionary::CategoriesForURL. Errors of a damaged file
  // propagate (the lock is released).
  uint16_t CheckURL(const char* url, size_t length) const;

  // Updates (URLListUpdate.cc). Update rewrites the list with the patch
  // into the open, empty file fd under the read lock (nothing when no file
  // is loaded); *base, when given, receives the file the rewrite was made
  // from (none when no file is loaded); a set *cancelled stops it
  // (UserCancelError).
  //
  // SwapFile installs the finished list file at path as the list's file
  // under the write lock; a file that does not pass ListVerifier is refused
  // before anything changes, and a failed replacement keeps the old file
  // loaded. With base, the list's path must still name that file (or still
  // name none); without, the file that is loaded. Otherwise SystemError
  // "list file changed on disk" and nothing changes. The new file takes the
  // old file's mode and, where permitted, its owner (mode 0644 when there
  // was no file); its data reaches the disk before the exchange and the
  // folder's entry after it, so a crash leaves the old or the new list.
  void Update(const update::Patch& patch, int fd, FileIdentity* base = nullptr,
              const std::atomic<bool>* cancelled = nullptr) const;
  // The file that an update begun now may replace: the loaded file, or,
  // when none is loaded, whatever is at the list's path (none, or a file
  // that does not read as a list).
  FileIdentity UpdateBase() const;
  void SwapFile(const char* path);
  void SwapFile(const char* path, const FileIdentity& base);

  // The lock and the current dictionary, for the update code; the
  // dictionary may only be used while the lock is held.
  ReadWriteLock& Lock() const { return *lock_; }
  Dictionary* CurrentDictionary() const { return dictionary_; }

 private:
  void Install(const char* path, const FileIdentity* base);

  BVBaseType type_;
  std::string path_;
  ReadWriteLock* lock_;
  Dictionary* dictionary_;
};

}  // namespace bvl
