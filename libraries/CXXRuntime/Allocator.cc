#include "CXXRuntime/Allocator.h"

#include <cstdlib>

CXX_DEFINE_CLASS(CXX, Allocator, CXX::Object);

namespace {

// malloc(0) may answer null; a zone always gives a block that can be freed.
void* DefaultAllocate(CXXMemoryZone*, size_t size) { return std::malloc(size ? size : 1); }
void DefaultFree(CXXMemoryZone*, void* block) { std::free(block); }

CXXMemoryZone sDefaultZone = {&DefaultAllocate, &DefaultFree, "DefaultMallocZone"};

}  // namespace

extern "C" CXXMemoryZone* CXXMemoryZoneGetDefault(void) { return &sDefaultZone; }

namespace CXX {

// The two statics are constant-initialised, so they are usable from any
// image's static initialisers, and never destroyed, so they stay usable
// from static destructors. Being static from the start they are never
// counted as instances.
struct AllocatorStatics {
  union Slot {
    constexpr explicit Slot(CXXMemoryZone* zone) : value(Allocator::StaticObjectTag{}, zone) {}
    ~Slot() {}
    Allocator value;
  };
};

namespace {
constinit AllocatorStatics::Slot sNullAllocator(nullptr);
constinit AllocatorStatics::Slot sMallocZoneAllocator(&sDefaultZone);
}  // namespace

Allocator* const Allocator::Null = &sNullAllocator.value;
Allocator* const Allocator::MallocZone = &sMallocZoneAllocator.value;

Allocator* Allocator::StaticAllocatorWithZone(CXXMemoryZone* zone) {
  // Built directly rather than through Alloc(): a static object is never
  // counted as an instance.
  Allocator* allocator = new Allocator(metaClass);
  allocator->InitWithZone(zone);
  allocator->InitStaticObject();
  return allocator;
}

Allocator* Allocator::WithZone(CXXMemoryZone* zone) {
  return Create<Allocator>([&](Allocator* self) { self->InitWithZone(zone); });
}

void Allocator::InitWithZone(CXXMemoryZone* zone) { zone_ = zone; }

void* Allocator::Allocate(size_t size) const { return zone_ ? zone_->allocate(zone_, size) : nullptr; }

void Allocator::Free(void* block) const {
  if (zone_ && block) zone_->free(zone_, block);
}

}  // namespace CXX
