#include "CXXRuntime/MetaClass.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "CXXRuntime/Assert.h"
#include "CXXRuntime/Hash.h"
#include "CXXRuntime/Mutex.h"
#include "platform/Log.h"

// Image unloading on Linux.
//
// The loader gives no callback when an image leaves the process. Instead
// every CXX_DEFINE_CLASS expansion emits a function with the ELF destructor
// attribute; the loader runs it from the image's .fini_array when the image
// is closed with dlclose, while the image is still mapped. It calls
// MetaClass::_finalize_image with the address of its metaclass, which asks
// dladdr for the image's base address and runs _unload_image with it. The
// first such call unregisters every class of the image and forgets the
// module; the others find no module and return.
//
// At process exit the same functions run (after all atexit handlers, from
// _dl_fini). Unregistering then would only produce noise about instances
// that are legitimately alive until the end, so a handler registered with
// atexit when the registry is created marks the exit and the finalisers do
// nothing from then on.

class CXXMetaClassMeta : public CXX::MetaClass {
 public:
  CXXMetaClassMeta() : CXX::MetaClass("CXX", "MetaClass", nullptr, sizeof(CXX::MetaClass)) {}
  CXX::Object* Alloc() const override {
    CXX::_AssertFailed(__LINE__, "Trying to allocate abstract class CXXMetaClassMeta");
  }
};

namespace CXX {
namespace {

struct NameHash {
  size_t operator()(const char* s) const { return Hash::Hash_64(s, std::strlen(s), 0); }
};
struct NameEqual {
  bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) == 0; }
};
using ClassMap = std::unordered_map<const char*, const MetaClass*, NameHash, NameEqual>;

// Created once, on the first metaclass construction, and never destroyed:
// metaclasses of other images may still register or leave while this
// image's static destructors run.
system::mutex* sAllClassesLock;
ClassMap* sAllClassesDict;
ClassMap* sUnqualifiedClassesDict;
std::once_flag sInitializeOnce;
std::atomic<bool> sProcessExiting{false};

void MarkProcessExiting() { sProcessExiting.store(true); }

const CXXMetaClassMeta sCXXMetaClassMeta;

char* CopyString(const char* s) {
  char* copy = strdup(s);
  CXX_ASSERT(copy != nullptr, "out of memory registering a class");
  return copy;
}

// The image's file name: what follows the last '/', or the whole path when
// there is no '/' or nothing follows it.
char* ModuleName(const char* path) {
  if (!path) return CopyString("");
  const char* slash = std::strrchr(path, '/');
  if (slash && slash[1] != '\0') return CopyString(slash + 1);
  return CopyString(path);
}

}  // namespace

MetaClass::Module* MetaClass::Module::Modules = nullptr;

void MetaClass::_initialize() {
  sAllClassesLock = new system::mutex();
  sAllClassesDict = new ClassMap();
  sUnqualifiedClassesDict = new ClassMap();
  std::atexit(MarkProcessExiting);
}

MetaClass::MetaClass(const char* ns, const char* name, const MetaClass* superclass, uint32_t instanceSize)
    : superclass_(superclass),
      name_(nullptr),
      instanceSize_(instanceSize),
      instanceCount_(0),
      module_(nullptr),
      ownsName_(false) {
  std::call_once(sInitializeOnce, _initialize);

  // Never ask the loader while holding the registry lock: the loader holds
  // its own lock while it runs an image's initialisers, which construct
  // metaclasses and take ours.
  Dl_info info;
  const void* base = nullptr;
  const char* path = nullptr;
  if (dladdr(this, &info) != 0 && info.dli_fbase != nullptr) {
    base = info.dli_fbase;
    path = info.dli_fname;
  }

  if (ns && ns[0] != '\0') {
    size_t size = std::strlen(ns) + std::strlen(name) + 3;
    char* qualified = static_cast<char*>(std::malloc(size));
    CXX_ASSERT(qualified != nullptr, "out of memory registering a class");
    std::snprintf(qualified, size, "%s::%s", ns, name);
    name_ = qualified;
    ownsName_ = true;
  } else {
    name_ = name;
  }

  std::lock_guard<system::mutex> guard(*sAllClassesLock);
  if (base) {
    Module** link = &Module::Modules;
    while (*link && reinterpret_cast<uintptr_t>((*link)->base) < reinterpret_cast<uintptr_t>(base)) {
      link = &(*link)->next;
    }
    Module* module = *link;
    if (!module || module->base != base) {
      module = static_cast<Module*>(std::malloc(sizeof(Module)));
      CXX_ASSERT(module != nullptr, "out of memory registering a class");
      module->base = base;
      module->name = ModuleName(path);
      module->next = *link;
      module->classCount = 0;
      *link = module;
    }
    module_ = module;
    module->classCount++;
  }

  // A later class of the same qualified name replaces the earlier one. The
  // key is replaced too, so that it never points into an image that is
  // unloaded while the entry stays.
  if (auto it = sAllClassesDict->find(name_); it != sAllClassesDict->end()) sAllClassesDict->erase(it);
  sAllClassesDict->emplace(name_, this);

  // A bare name shared by two classes maps to null for good. Its key is
  // then a copy of our own, for the same reason as above.
  if (auto it = sUnqualifiedClassesDict->find(name); it != sUnqualifiedClassesDict->end()) {
    if (it->second != nullptr) {
      sUnqualifiedClassesDict->erase(it);
      sUnqualifiedClassesDict->emplace(CopyString(name), nullptr);
    }
  } else {
    sUnqualifiedClassesDict->emplace(name, this);
  }
}

MetaClass::~MetaClass() = default;

void MetaClass::operator delete(void*) { _AssertFailed(__LINE__, "Metaclass are static objects"); }

void MetaClass::Retain() const {}
void MetaClass::Release() const {}
uint32_t MetaClass::GetRetainCount() const { return 0; }
const MetaClass* MetaClass::GetClass() const { return &sCXXMetaClassMeta; }
const MetaClass* MetaClass::GetSuperClass() const { return superclass_; }

bool MetaClass::IsKindOfClass(const MetaClass* c) const {
  if (!c) return false;
  for (const MetaClass* m = this; m; m = m->superclass_) {
    if (m == c) return true;
  }
  return false;
}

bool MetaClass::IsMemberOfClass(const MetaClass* c) const { return this == c; }

std::string MetaClass::CopyDescription() const { return std::string(name_ ? name_ : ""); }

void MetaClass::InstanceConstructed() const {
  for (const MetaClass* m = this; m; m = m->superclass_) {
    if (m->instanceCount_.fetch_add(1, std::memory_order_relaxed) + 1 != 1) break;
  }
}

void MetaClass::InstanceDestructed() const {
  int32_t count = instanceCount_.fetch_sub(1, std::memory_order_relaxed) - 1;
  if (count == 0 && superclass_) superclass_->InstanceDestructed();
  if (count < 0) platform::LogError("MetaClass: negative instance count. Something is wrong !");
}

const MetaClass* MetaClass::GetMetaClassWithQualifiedName(const char* name) {
  if (!name || !sAllClassesLock) return nullptr;
  std::lock_guard<system::mutex> guard(*sAllClassesLock);
  auto it = sAllClassesDict->find(name);
  return it == sAllClassesDict->end() ? nullptr : it->second;
}

const MetaClass* MetaClass::GetMetaClassWithBareName(const char* name) {
  if (!name || !sAllClassesLock) return nullptr;
  std::lock_guard<system::mutex> guard(*sAllClassesLock);
  auto it = sUnqualifiedClassesDict->find(name);
  return it == sUnqualifiedClassesDict->end() ? nullptr : it->second;
}

const MetaClass* MetaClass::GetMetaClassWithName(const char* name) {
  if (const MetaClass* c = GetMetaClassWithQualifiedName(name)) return c;
  return GetMetaClassWithBareName(name);
}

void MetaClass::_unload_image(const void* base) {
  if (!sAllClassesLock) return;
  std::lock_guard<system::mutex> guard(*sAllClassesLock);
  Module** link = &Module::Modules;
  while (*link && (*link)->base != base) link = &(*link)->next;
  Module* module = *link;
  if (!module) return;

  std::vector<const MetaClass*> leaving;
  for (auto it = sAllClassesDict->begin(); it != sAllClassesDict->end();) {
    const MetaClass* c = it->second;
    if (c->module_ != module) {
      ++it;
      continue;
    }
    int32_t count = c->GetInstanceCount();
    if (count != 0) {
      platform::LogError("Unloading bundle while %lu instances of %s are loaded. Gonna crash !",
                         static_cast<unsigned long>(count), c->name_);
    }
    leaving.push_back(c);
    it = sAllClassesDict->erase(it);
  }
  for (auto it = sUnqualifiedClassesDict->begin(); it != sUnqualifiedClassesDict->end();) {
    if (it->second && it->second->module_ == module) {
      it = sUnqualifiedClassesDict->erase(it);
    } else {
      ++it;
    }
  }

  // The metaclasses go away with the image; nothing refers to their names
  // any more, and a stale module pointer must not outlive the module.
  for (const MetaClass* c : leaving) {
    c->module_ = nullptr;
    if (c->ownsName_) {
      std::free(const_cast<char*>(c->name_));
      c->name_ = "";
      c->ownsName_ = false;
    }
  }
  *link = module->next;
  std::free(const_cast<char*>(module->name));
  std::free(module);
}

void MetaClass::_finalize_image(const void* addressInImage) {
  if (sProcessExiting.load()) return;
  Dl_info info;
  if (dladdr(addressInImage, &info) == 0 || info.dli_fbase == nullptr) return;
  _unload_image(info.dli_fbase);
}

}  // namespace CXX
