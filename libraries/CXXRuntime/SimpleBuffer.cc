/*
 * Makes buffers that store the caller's pointer and size without copying the bytes.
 */
#include "CXXRuntime/SimpleBuffer.h"

#include "CXXRuntime/Error.h"

CXX_DEFINE_CLASS(CXX, SimpleBuffer, CXX::Buffer);

namespace CXX {

SimpleBuffer* SimpleBuffer::WithBuffer(void* bytes, uint64_t size) {
  return Create<SimpleBuffer>([&](SimpleBuffer* self) { self->InitWithBuffer(bytes, size); });
}

void SimpleBuffer::InitWithBuffer(void* bytes, uint64_t size) {
  // Null is refused even for size 0; under WithBuffer, Create releases the new object before
  // passing the error on.
  if (bytes == nullptr) throw RuntimeError("Invalid parameter not satisfying: buffer != NULL");
  bytes_ = static_cast<uint8_t*>(bytes);
  size_ = size;
}

}  // namespace CXX
