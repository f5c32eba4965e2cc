/*
 * Adopts the caller's block whole and keeps the window's offset apart, so the inherited Dealloc
 * can still free the block's start.
 */
#include "CXXRuntime/MallocSubBuffer.h"

CXX_DEFINE_CLASS(CXX, MallocSubBuffer, CXX::MallocBuffer);

namespace CXX {

MallocSubBuffer* MallocSubBuffer::WithBytesNoCopy(void* block, uint64_t offset, uint64_t length,
                                                  Allocator* allocator) {
  return Create<MallocSubBuffer>(
      [&](MallocSubBuffer* self) { self->InitWithBytesNoCopy(block, offset, length, allocator); });
}

void MallocSubBuffer::InitWithBytesNoCopy(void* block, uint64_t offset, uint64_t length, Allocator* allocator) {
  if (allocator == nullptr) allocator = Allocator::MallocZone;
  AdoptBlock(block, length, allocator);
  // For a block at 0x1000 and offset 16, Bytes() gives 0x1010.
  offset_ = offset;
}

}  // namespace CXX
