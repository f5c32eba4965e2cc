/*
 * Implements the root's storage and counting. Retain and Release move one atomic count, and the
 * Release that brings it to 0 calls Dealloc, which tells the metaclass and then deletes the
 * object. A count holding kStaticMarker makes both return early.
 */
#include "CXXRuntime/Object.h"

#include <cstdlib>
#include <new>

#include "CXXRuntime/Assert.h"
#include "platform/Log.h"

namespace CXX {

// Object is the root and is written out by hand: it has no superclass and
// its abstract-allocation message names it without a blank.
Object::_MetaClass::_MetaClass() : MetaClass("CXX", "Object", nullptr, sizeof(Object)) {}

Object* Object::_MetaClass::Alloc() const {
  _AssertFailed(__LINE__, "Trying to allocate abstract class CXX::Object");
}

const Object::_MetaClass Object::gMetaClass;
const MetaClass* const Object::metaClass = &Object::gMetaClass;

namespace {
__attribute__((destructor)) void FinalizeObjectImage() { MetaClass::_finalize_image(&Object::gMetaClass); }
}  // namespace

void* Object::operator new(size_t size) {
  void* p = std::calloc(1, size);
  if (!p) throw std::bad_alloc();
  return p;
}

void Object::operator delete(void* p) { std::free(p); }

Object::Object(const MetaClass*) : retainCount_(1) {}

Object::~Object() = default;

void Object::Retain() const {
  if (retainCount_.load(std::memory_order_relaxed) == kStaticMarker) return;
  // fetch_add returns the old value, so reviving a count of 0 gives 1, below the 2 a live object
  // reaches.
  int32_t count = retainCount_.fetch_add(1, std::memory_order_relaxed) + 1;
  if (count < 2) platform::LogError("Trying to resurrect a dead object. Gonna crash soon !");
}

void Object::Release() const {
  if (retainCount_.load(std::memory_order_relaxed) == kStaticMarker) return;
  // The acquire-release order lets the thread that runs Dealloc see what other threads wrote
  // before their own Release.
  int32_t count = retainCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count == 0) {
    const_cast<Object*>(this)->Dealloc();
  } else if (count < 0) {
    _AssertFailed(__LINE__, "over released object");
  }
}

uint32_t Object::GetRetainCount() const {
  int32_t count = retainCount_.load(std::memory_order_relaxed);
  // kStaticMarker is negative, so static objects read as 0.
  return count < 0 ? 0 : static_cast<uint32_t>(count);
}

const MetaClass* Object::GetClass() const { return &gMetaClass; }

void Object::InitStaticObject() { retainCount_.store(kStaticMarker, std::memory_order_relaxed); }

void Object::Init() {}

void Object::Dealloc() {
  // Must precede the delete, because GetClass is virtual and needs the living object.
  if (const MetaClass* c = GetClass()) c->InstanceDestructed();
  delete this;
}

}  // namespace CXX
