/*
 * Allocates a block from the chosen allocator, optionally fills it, and hands it to SimpleBuffer
 * while remembering the allocator. Dealloc gives the block back to that allocator, so the
 * allocator must outlive the buffer.
 */
#include "CXXRuntime/MallocBuffer.h"

#include <cstring>

#include "CXXRuntime/Error.h"

CXX_DEFINE_CLASS(CXX, MallocBuffer, CXX::SimpleBuffer);

namespace CXX {

MallocBuffer* MallocBuffer::WithLength(uint64_t length, Allocator* allocator) {
  return Create<MallocBuffer>([&](MallocBuffer* self) { self->InitWithBytes(nullptr, length, allocator); });
}

MallocBuffer* MallocBuffer::WithBytes(const void* bytes, uint64_t length, Allocator* allocator) {
  return Create<MallocBuffer>([&](MallocBuffer* self) { self->InitWithBytes(bytes, length, allocator); });
}

void MallocBuffer::InitWithBytes(const void* bytes, uint64_t length, Allocator* allocator) {
  if (allocator == nullptr) allocator = Allocator::MallocZone;
  // The size check comes before the cast, which would otherwise truncate a large length where
  // size_t is 32 bits.
  if (allocator->Zone() == nullptr || length > SIZE_MAX) throw SystemError("memory allocation failed");
  void* block = allocator->Allocate(static_cast<size_t>(length));
  if (block == nullptr) throw SystemError("memory allocation failed");
  if (bytes != nullptr && length != 0) std::memcpy(block, bytes, static_cast<size_t>(length));
  try {
    AdoptBlock(block, length, allocator);
  } catch (...) {
    // The caller never sees this block, so it is returned here before the exception continues.
    allocator->Free(block);
    throw;
  }
}

void MallocBuffer::AdoptBlock(void* block, uint64_t length, Allocator* allocator) {
  // A throw here leaves allocator_ unchanged.
  InitWithBuffer(block, length);
  allocator_ = allocator;
}

void MallocBuffer::Dealloc() {
  // The block starts at the bytes field even for a MallocSubBuffer, whose
  // Bytes() is offset.
  uint8_t* block = SimpleBuffer::Bytes();
  if (block && allocator_ && allocator_->Zone()) allocator_->Free(block);
  SimpleBuffer::Dealloc();
}

}  // namespace CXX
