/*
 * Makes a window on another buffer after checking that it fits, and holds one reference to that
 * buffer until Dealloc or until it is initialised with a different one.
 */
#include "CXXRuntime/SubBuffer.h"

#include "CXXRuntime/Error.h"

CXX_DEFINE_CLASS(CXX, SubBuffer, CXX::Buffer);

namespace CXX {

SubBuffer* SubBuffer::WithBuffer(Buffer* buffer, uint64_t offset, uint64_t length) {
  return Create<SubBuffer>([&](SubBuffer* self) { self->InitWithBuffer(buffer, offset, length); });
}

void SubBuffer::InitWithBuffer(Buffer* buffer, uint64_t offset, uint64_t length) {
  if (buffer == nullptr) throw RuntimeError("Invalid parameter not satisfying: buffer != NULL");
  uint64_t size = buffer->Size();
  // Written so that offset + length cannot wrap.
  if (length > size || offset > size - length) throw RuntimeError("offset + length > buffer size");
  // Initialising again with the same buffer keeps the one reference already held.
  if (buffer != buffer_) {
    buffer->Retain();
    if (buffer_) buffer_->Release();
    buffer_ = buffer;
  }
  offset_ = offset;
  length_ = length;
}

void SubBuffer::Dealloc() {
  if (buffer_) {
    buffer_->Release();
    buffer_ = nullptr;
  }
  Buffer::Dealloc();
}

}  // namespace CXX
