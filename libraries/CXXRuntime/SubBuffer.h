#pragma once
// A window (offset, length) on another buffer, which it keeps alive by
// holding one reference.

#include <cstdint>

#include "CXXRuntime/Buffer.h"

namespace CXX {

class SubBuffer : public Buffer {
  CXX_DECLARE_CLASS(SubBuffer, CXX::Buffer);

 public:
  // Throws RuntimeError "offset + length > buffer size" when the window is
  // not inside buffer.
  static SubBuffer* WithBuffer(Buffer* buffer, uint64_t offset, uint64_t length);
  virtual void InitWithBuffer(Buffer* buffer, uint64_t offset, uint64_t length);
  void Dealloc() override;

  uint64_t Size() const override { return length_; }
  uint8_t* Bytes() override { return buffer_->Bytes() + offset_; }
  const uint8_t* Bytes() const override { return buffer_->Bytes() + offset_; }

  uint64_t Offset() const { return offset_; }
  Buffer* UnderlyingBuffer() const { return buffer_; }

 private:
  uint64_t offset_;
  uint64_t length_;
  Buffer* buffer_;
};

}  // namespace CXX
