#pragma once
// Metaclasses and the class registry.
//
// Every runtime class X has one static metaclass X::gMetaClass (of the
// nested class X::_MetaClass), reached as X::metaClass. It knows the class
// name, the superclass, the instance size and how many instances are alive;
// its Alloc() makes a new instance (retain count 1). Metaclasses register
// themselves by name while their image's static initialisers run and are
// unregistered when the image leaves the process.
//
// The registry, its lock and the module list are process-wide; all access
// to them takes one mutex. Instance counts change by atomic additions.

#include <atomic>
#include <cstdint>
#include <string>
#include <type_traits>

#include "CXXRuntime/Assert.h"
#include "CXXRuntime/Type.h"

namespace CXX {

class Object;

class MetaClass : private Type {
 public:
  // One record per loaded image that defines at least one class, in a list
  // sorted by ascending base address. Guarded by the registry lock.
  struct Module {
    const void* base;      // load address of the image
    const char* name;      // file name of the image (after its last '/')
    Module* next;
    uint32_t classCount;   // classes registered from this image

    static Module* Modules;  // head of the list
  };

  // ns may be null or empty (a class outside any namespace); the qualified
  // name is then the bare name.
  MetaClass(const char* ns, const char* name, const MetaClass* superclass, uint32_t instanceSize);
  ~MetaClass() override;

  // Metaclasses are static objects; deleting one is an assertion.
  static void operator delete(void*);

  void Retain() const override;
  void Release() const override;
  uint32_t GetRetainCount() const override;  // 0
  const MetaClass* GetClass() const override;  // the metaclass of metaclasses
  const MetaClass* GetSuperClass() const override;
  // True when c is this class or one of its superclasses.
  bool IsKindOfClass(const MetaClass* c) const override;
  bool IsMemberOfClass(const MetaClass* c) const override;
  std::string CopyDescription() const override;  // the class name
  using Type::Hash;
  using Type::IsEqualTo;

  // A new instance with retain count 1, counted as a live instance of this
  // class. Asserts for abstract classes. Throws std::bad_alloc.
  virtual Object* Alloc() const = 0;

  const char* GetName() const { return name_; }
  uint32_t GetInstanceSize() const { return instanceSize_; }
  int32_t GetInstanceCount() const { return instanceCount_.load(std::memory_order_relaxed); }
  const Module* GetModule() const { return module_; }

  // Instance counting up the superclass chain (on 0 <-> 1 transitions).
  void InstanceConstructed() const;
  void InstanceDestructed() const;

  // The registered class with this qualified name, else the class with this
  // bare name when exactly one class has it; null otherwise.
  static const MetaClass* GetMetaClassWithName(const char* name);
  // Only the qualified-name map / only the bare-name map.
  static const MetaClass* GetMetaClassWithQualifiedName(const char* name);
  static const MetaClass* GetMetaClassWithBareName(const char* name);

  // Unregisters every class of the image loaded at base and forgets the
  // image. Called when an image leaves the process.
  static void _unload_image(const void* base);
  // Called by each class definition when its image is finalised (dlclose);
  // does nothing while the process is exiting. See MetaClass.cc.
  static void _finalize_image(const void* addressInImage);

 private:
  static void _initialize();

  // Fields set during registration and cleared when the image goes away
  // are mutable: metaclasses are const statics.
  const MetaClass* superclass_;
  mutable const char* name_;
  uint32_t instanceSize_;
  mutable std::atomic<int32_t> instanceCount_;
  mutable Module* module_;
  mutable bool ownsName_;  // name_ is the runtime's allocation
};

}  // namespace CXX

#define _CXX_PASTE2(a, b) a##b
#define _CXX_PASTE(a, b) _CXX_PASTE2(a, b)

// In the class body of X, first thing. super is X's direct base class.
#define CXX_DECLARE_CLASS(name, super)                          \
 public:                                                        \
  class _MetaClass : public ::CXX::MetaClass {                  \
   public:                                                      \
    _MetaClass();                                               \
    ::CXX::Object* Alloc() const override;                      \
  };                                                            \
  static const _MetaClass gMetaClass;                           \
  static const ::CXX::MetaClass* const metaClass;               \
  const ::CXX::MetaClass* GetClass() const override { return &gMetaClass; } \
                                                                \
 protected:                                                     \
  explicit name(const ::CXX::MetaClass* meta) : super(meta) {}  \
                                                                \
 private:                                                       \
  static_assert(true, "")

// Shared part of the two define macros. The destructor function tells the
// runtime that this image is being finalised (see MetaClass::_finalize_image).
#define _CXX_DEFINE_CLASS_COMMON(ns, name, super)                                       \
  static_assert(std::is_base_of_v<super, ns::name>, #name " must derive from " #super); \
  ns::name::_MetaClass::_MetaClass()                                                    \
      : ::CXX::MetaClass(#ns, #name, super::metaClass, sizeof(ns::name)) {}             \
  ns::name::_MetaClass const ns::name::gMetaClass;                                      \
  const ::CXX::MetaClass* const ns::name::metaClass = &ns::name::gMetaClass;            \
  namespace {                                                                           \
  __attribute__((destructor)) void _CXX_PASTE(_cxx_finalize_image_, __COUNTER__)() {    \
    ::CXX::MetaClass::_finalize_image(&ns::name::gMetaClass);                           \
  }                                                                                     \
  }

// In the source file of X, at namespace scope outside any namespace:
//   CXX_DEFINE_CLASS(bvl, URLList, CXX::Object);
// registers "bvl::URLList" with superclass CXX::Object. ns may be a nested
// namespace (bvl::update) or empty (a class in the global namespace).
#define CXX_DEFINE_CLASS(ns, name, super)                        \
  _CXX_DEFINE_CLASS_COMMON(ns, name, super)                      \
  ::CXX::Object* ns::name::_MetaClass::Alloc() const {           \
    ns::name* object = new ns::name(this);                       \
    InstanceConstructed();                                       \
    return object;                                               \
  }                                                              \
  static_assert(true, "")

// Same for an abstract class: its Alloc() is the assertion
// "Trying to allocate abstract class ns:: name".
#define CXX_DEFINE_ABSTRACT_CLASS(ns, name, super)                                     \
  _CXX_DEFINE_CLASS_COMMON(ns, name, super)                                            \
  ::CXX::Object* ns::name::_MetaClass::Alloc() const {                                 \
    ::CXX::_AssertFailed(__LINE__, "Trying to allocate abstract class " #ns ":: " #name); \
  }                                                                                    \
  static_assert(true, "")
