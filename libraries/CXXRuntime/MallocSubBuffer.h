#pragma once
// A heap buffer that owns a whole block from an allocator but shows the
// window starting at offset. Size() is length; Bytes() is block + offset.

#include <cstdint>

#include "CXXRuntime/MallocBuffer.h"

namespace CXX {

class MallocSubBuffer : public MallocBuffer {
  CXX_DECLARE_CLASS(MallocSubBuffer, CXX::MallocBuffer);

 public:
  // Takes ownership of block (from allocator->Allocate(), or the default
  // zone when allocator is null) without copying. The block is not checked
  // against offset and length.
  static MallocSubBuffer* WithBytesNoCopy(void* block, uint64_t offset, uint64_t length,
                                          Allocator* allocator = nullptr);
  virtual void InitWithBytesNoCopy(void* block, uint64_t offset, uint64_t length, Allocator* allocator);

  uint8_t* Bytes() override { return SimpleBuffer::Bytes() + offset_; }
  const uint8_t* Bytes() const override { return SimpleBuffer::Bytes() + offset_; }
  uint64_t Offset() const { return offset_; }

 private:
  uint64_t offset_;
};

}  // namespace CXX
