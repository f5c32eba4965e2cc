#pragma once
// Allocators name the memory zone a heap buffer comes from and returns to.
//
// A memory zone is an allocation source that can free what it allocated.
// The process's default zone (CXXMemoryZoneGetDefault()) is malloc/free.
// Allocator::Null has no zone and allocates nothing; Allocator::MallocZone
// uses the default zone and is the default wherever an allocator is
// optional. Both are static objects. Allocators have no lock; zones are as
// thread-safe as malloc.

#include <cstddef>

#include "CXXRuntime/MetaClass.h"
#include "CXXRuntime/Object.h"

extern "C" {

typedef struct CXXMemoryZone CXXMemoryZone;
struct CXXMemoryZone {
  // Returns size bytes, or null when the zone cannot provide them.
  void* (*allocate)(CXXMemoryZone* zone, size_t size);
  void (*free)(CXXMemoryZone* zone, void* block);
  const char* name;
};

// The process's default zone (malloc/free).
CXXMemoryZone* CXXMemoryZoneGetDefault(void);

}  // extern "C"

namespace CXX {

class Allocator : public Object {
  CXX_DECLARE_CLASS(Allocator, CXX::Object);

 public:
  static Allocator* const Null;        // zone null: every allocation fails
  static Allocator* const MallocZone;  // zone CXXMemoryZoneGetDefault()

  // A new allocator with that zone, marked static (never freed, not counted).
  static Allocator* StaticAllocatorWithZone(CXXMemoryZone* zone);
  static Allocator* WithZone(CXXMemoryZone* zone);
  virtual void InitWithZone(CXXMemoryZone* zone);

  CXXMemoryZone* Zone() const { return zone_; }
  // size bytes from the zone, or null when there is no zone or no memory.
  void* Allocate(size_t size) const;
  // Returns a block from Allocate() to the zone; null is ignored.
  void Free(void* block) const;

 private:
  friend struct AllocatorStatics;
  constexpr Allocator(StaticObjectTag tag, CXXMemoryZone* zone) : Object(tag), zone_(zone) {}

  CXXMemoryZone* zone_;
};

}  // namespace CXX
