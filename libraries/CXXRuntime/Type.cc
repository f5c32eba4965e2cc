/*
 * Supplies the default behaviour of the object interface, with class questions answered through
 * the virtual GetClass() and its superclass chain. A null class ends the walk or gives an empty
 * name.
 */
#include "CXXRuntime/Type.h"

#include "CXXRuntime/Format.h"
#include "CXXRuntime/MetaClass.h"

namespace CXX {

Type::~Type() = default;

const MetaClass* Type::GetSuperClass() const {
  const MetaClass* c = GetClass();
  return c ? c->GetSuperClass() : nullptr;
}

bool Type::IsKindOfClass(const MetaClass* c) const {
  if (!c) return false;
  for (const MetaClass* m = GetClass(); m; m = m->GetSuperClass()) {
    if (m == c) return true;
  }
  return false;
}

bool Type::IsMemberOfClass(const MetaClass* c) const { return GetClass() == c; }

bool Type::IsEqualTo(const Type* other) const { return this == other; }

// Hashes the address because IsEqualTo compares addresses; a class overriding one must override
// the other, so that equal objects hash alike.
uint64_t Type::Hash() const { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this)) * 0x9E3779B1ULL; }

std::string Type::CopyDescription() const {
  const MetaClass* c = GetClass();
  return cxx_strfmt("<%s %p>", c ? c->GetName() : "", static_cast<const void*>(this));
}

}  // namespace CXX
