// Updating a list: the rewrite under the read lock and the swap under the
// write lock.

#include <sys/stat.h>

#include "bvl/ListVerifier.h"
#include "bvl/URLList.h"
#include "bvl/update/Patch.h"
#include "jni/bv_file.h"

namespace bvl {

void URLList::Update(const update::Patch& patch, int fd, const std::atomic<bool>* cancelled) const {
  ReadWriteLock::ReadGuard guard(*lock_);
  if (dictionary_) dictionary_->Update(patch, fd, cancelled);
}

void URLList::SwapFile(const char* path) {
  // The new file must be a whole, sound list before it may take the place
  // of the current one: once exchanged, the old content is gone.
  ListVerifier::VerifyFile(path);

  ReadWriteLock::WriteGuard guard(*lock_);
  // The new file was made for the file that is loaded. When another file
  // has been put at the list's path since, replacing it would destroy a
  // list that nobody has read: refuse, and go on serving the loaded one.
  struct stat st;
  if (dictionary_ && stat(path_.c_str(), &st) == 0 && !dictionary_->IsFile(st.st_dev, st.st_ino))
    throw CXX::SystemError("list file changed on disk");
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

}  // namespace bvl
