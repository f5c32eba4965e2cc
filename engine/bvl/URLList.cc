/*
 * Opens a list's dictionary and answers checks from it. Readers hold the lock for the whole call,
 * the lookup included, so a swap cannot release the dictionary under them; without a dictionary
 * they return a fixed answer. InitWithPath and Dealloc take no lock, as they create and delete it,
 * so no other thread may use the list then.
 */
#include "bvl/URLList.h"

#include "platform/Log.h"

CXX_DEFINE_CLASS(bvl, URLList, CXX::Object);

namespace bvl {

URLList* URLList::WithPath(const char* path, unsigned int flags, BVBaseType type) {
  return CXX::Create<URLList>([&](URLList* self) { self->InitWithPath(path, flags, type); });
}

void URLList::InitWithPath(const char* path, unsigned int /*flags*/, BVBaseType type) {
  path_ = path ? path : "";
  try {
    // Opened before the old dictionary is released, so a throw leaves dictionary_ as it was.
    Dictionary* dictionary = Dictionary::WithPath(path);
    if (dictionary_) dictionary_->Release();
    dictionary_ = dictionary;
    type_ = dictionary->Type();
  } catch (const CXX::SystemError& e) {
    if (type == kBVBaseTypeNone) throw;
    platform::LogError("error while loading bvl file %s: %s", path_.c_str(), e.what());
    type_ = type;
  }
  delete lock_;
  lock_ = new ReadWriteLock();
}

void URLList::Dealloc() {
  delete lock_;
  lock_ = nullptr;
  if (dictionary_) dictionary_->Release();
  dictionary_ = nullptr;
  CXX::Object::Dealloc();
}

bool URLList::IsValid() const {
  ReadWriteLock::ReadGuard guard(*lock_);
  return dictionary_ != nullptr;
}

uint32_t URLList::DomainCount() const {
  ReadWriteLock::ReadGuard guard(*lock_);
  return dictionary_ ? dictionary_->DomainCount() : 0;
}

double URLList::Date() const {
  ReadWriteLock::ReadGuard guard(*lock_);
  return dictionary_ ? dictionary_->Date() : 0.0;
}

uint16_t URLList::CheckURL(const char* url, size_t length) const {
  ReadWriteLock::ReadGuard guard(*lock_);
  if (!dictionary_) return kResultNotLoaded;
  return dictionary_->CategoriesForURL(url, length);
}

}  // namespace bvl
