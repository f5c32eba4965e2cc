#pragma once
// A buffer over memory it does not own (the caller keeps it valid). Also the
// base of the heap and mapped buffers, which do own theirs.

#include <cstdint>

#include "CXXRuntime/Buffer.h"

namespace CXX {

class SimpleBuffer : public Buffer {
  CXX_DECLARE_CLASS(SimpleBuffer, CXX::Buffer);

 public:
  // Throws RuntimeError "Invalid parameter not satisfying: buffer != NULL"
  // for null bytes.
  static SimpleBuffer* WithBuffer(void* bytes, uint64_t size);
  void InitWithBuffer(void* bytes, uint64_t size);

  uint64_t Size() const override { return size_; }
  uint8_t* Bytes() override { return bytes_; }
  const uint8_t* Bytes() const override { return bytes_; }

 private:
  uint64_t size_;
  uint8_t* bytes_;
};

}  // namespace CXX
