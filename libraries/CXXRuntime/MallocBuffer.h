#pragma once
// A buffer that owns a block from an allocator's zone and returns it there
// on its last release. The allocator is not retained (allocators in use are
// static objects).

#include <cstdint>

#include "CXXRuntime/Allocator.h"
#include "CXXRuntime/SimpleBuffer.h"

namespace CXX {

class MallocBuffer : public SimpleBuffer {
  CXX_DECLARE_CLASS(MallocBuffer, CXX::SimpleBuffer);

 public:
  // length uninitialised bytes. A null allocator means Allocator::MallocZone.
  // Throws SystemError "memory allocation failed" when the allocator has no
  // zone or the zone has no memory.
  static MallocBuffer* WithLength(uint64_t length, Allocator* allocator = nullptr);
  // A copy of length bytes.
  static MallocBuffer* WithBytes(const void* bytes, uint64_t length, Allocator* allocator = nullptr);
  // bytes may be null (contents left uninitialised).
  void InitWithBytes(const void* bytes, uint64_t length, Allocator* allocator);
  void Dealloc() override;

  Allocator* GetAllocator() const { return allocator_; }

 protected:
  // For MallocSubBuffer: adopt a block without copying.
  void AdoptBlock(void* block, uint64_t length, Allocator* allocator);

 private:
  Allocator* allocator_;
};

}  // namespace CXX
