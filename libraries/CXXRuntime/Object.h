#pragma once
// The root of the runtime's classes: an intrusive, thread-safe reference
// count. An object lives from its metaclass's Alloc() (count 1) until the
// Release() that brings the count to 0; Dealloc() then runs once, on the
// thread of that Release.
//
// Classes have no user-written constructors: storage comes zero-filled
// (operator new is calloc) and state is set by an InitWithX initialiser.
// A field that holds another object holds one reference to it; Dealloc
// overrides release such fields, clear them and then call
// CXX::Object::Dealloc().

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "CXXRuntime/MetaClass.h"
#include "CXXRuntime/Type.h"

namespace CXX {

class Object : public Type {
 public:
  class _MetaClass : public MetaClass {
   public:
    _MetaClass();
    Object* Alloc() const override;  // asserts: Object is abstract
  };
  static const _MetaClass gMetaClass;
  static const MetaClass* const metaClass;

  // The retain count of a static object; such an object is never counted
  // and never freed.
  static constexpr int32_t kStaticMarker = INT32_MIN;

  // Zero-filled storage; throws std::bad_alloc when there is none.
  static void* operator new(size_t size);
  static void operator delete(void* p);

  // Thread-safe. Retaining an object whose count had reached 0 is logged;
  // releasing below 0 is an assertion. Static objects ignore both.
  void Retain() const override;
  void Release() const override;
  uint32_t GetRetainCount() const override;
  const MetaClass* GetClass() const override;

  // Makes this object static: it lives for the whole process, Retain and
  // Release leave it unchanged and GetRetainCount() answers 0.
  void InitStaticObject();

  // An empty initialisation hook.
  virtual void Init();
  // The last Release() lands here: counts the instance as gone and frees it.
  virtual void Dealloc();

 protected:
  explicit Object(const MetaClass* meta);
  // For objects that are static from the start (constant-initialised, never
  // counted): the count holds the static marker.
  struct StaticObjectTag {};
  explicit constexpr Object(StaticObjectTag) : retainCount_(kStaticMarker) {}
  ~Object() override;

 private:
  mutable std::atomic<int32_t> retainCount_;
};

// Allocates a T through its metaclass (count 1) and runs init(object). If
// init throws, the object is released and the error propagates. The caller
// owns the one reference returned.
template <class T, class Init>
T* Create(Init&& init) {
  T* object = static_cast<T*>(T::metaClass->Alloc());
  try {
    init(object);
  } catch (...) {
    object->Release();
    throw;
  }
  return object;
}

template <class T>
T* Create() {
  return static_cast<T*>(T::metaClass->Alloc());
}

}  // namespace CXX
