/*
 * Keeps queued bytes in one malloc block addressed by head_ and tail_. Equal indexes can mean
 * either empty or full, so full_ decides, and code that moves an index must keep it in step.
 * Append measures the queue with Size(), lets Grow enlarge and rearrange the storage if space is
 * short, then copies in at most two pieces. Peek mirrors that copy, and Consume advances the head.
 */
#include "agent/RingBuffer.h"

#include <cstdlib>
#include <cstring>

CXX_DEFINE_CLASS(Brevak, RingBuffer, CXX::Object);

namespace Brevak {

RingBuffer* RingBuffer::WithCapacity(size_t capacity) {
  return CXX::Create<RingBuffer>([&](RingBuffer* self) { self->InitWithCapacity(capacity); });
}

void RingBuffer::InitWithCapacity(size_t capacity) {
  if (capacity != 0) {
    storage_ = static_cast<uint8_t*>(malloc(capacity));
    if (storage_ == nullptr) throw CXX::SystemError("RingBuffer allocation failed");
  }
  capacity_ = capacity;
  head_ = tail_ = 0;
  full_ = false;
}

void RingBuffer::Dealloc() {
  free(storage_);
  storage_ = nullptr;
  capacity_ = 0;
  CXX::Object::Dealloc();
}

size_t RingBuffer::Size() const {
  if (full_) return capacity_;
  // When wrapped, head 3000, tail 1904 and capacity 4096 give 1904 + 4096 - 3000 = 3000.
  return tail_ >= head_ ? tail_ - head_ : tail_ + capacity_ - head_;
}

void RingBuffer::Grow(size_t needed) {
  size_t size = Size();
  size_t rounded = (needed + kGrowthUnit - 1) / kGrowthUnit * kGrowthUnit;
  // Rounding can overflow: SIZE_MAX rounds to 0, which is below needed and takes the failure path.
  void* grown = rounded >= needed ? realloc(storage_, rounded) : nullptr;
  if (grown == nullptr) {
    // A failed realloc leaves the old block allocated, so it must be freed here.
    free(storage_);
    storage_ = nullptr;
    capacity_ = 0;
    head_ = tail_ = 0;
    full_ = false;
    throw CXX::SystemError("RingBuffer reallocation failed");
  }
  storage_ = static_cast<uint8_t*>(grown);
  if (size == 0) {
    head_ = tail_ = 0;
  } else if (tail_ <= head_) {
    // Wrapped (or full): the older run [head, old end) moves to the end of
    // the grown storage so that it still runs straight into [0, tail).
    size_t first = capacity_ - head_;
    // The ranges can overlap, hence memmove. Growing 4096 to 8192 with head 3000 moves 1096 bytes
    // and puts the head at 7096.
    memmove(storage_ + rounded - first, storage_ + head_, first);
    head_ = rounded - first;
  }
  capacity_ = rounded;
  full_ = false;
}

void RingBuffer::Append(const void* bytes, size_t n) {
  if (n == 0) return;
  size_t size = Size();
  if (n > SIZE_MAX - size) {
    Grow(SIZE_MAX);  // cannot be satisfied: fails like any other growth
  }
  if (size + n > capacity_) Grow(size + n);
  const uint8_t* in = static_cast<const uint8_t*>(bytes);
  size_t first = capacity_ - tail_ < n ? capacity_ - tail_ : n;
  memcpy(storage_ + tail_, in, first);
  if (first < n) memcpy(storage_, in + first, n - first);
  tail_ = (tail_ + n) % capacity_;
  // n is above 0 here, so meeting the head means full.
  if (tail_ == head_) full_ = true;
}

bool RingBuffer::Peek(void* destination, size_t n) const {
  if (n > Size()) return false;
  if (n == 0) return true;
  uint8_t* out = static_cast<uint8_t*>(destination);
  size_t first = capacity_ - head_ < n ? capacity_ - head_ : n;
  memcpy(out, storage_ + head_, first);
  if (first < n) memcpy(out + first, storage_, n - first);
  return true;
}

void RingBuffer::Consume(size_t count) {
  if (count > Size()) throw CXX::RuntimeError("Invalid parameter not satisfying: count <= Size()");
  // Going on with 0 would clear full_ and make a full queue look empty.
  if (count == 0) return;
  head_ = (head_ + count) % capacity_;
  full_ = false;
}

const uint8_t* RingBuffer::ReadableChunk(size_t* length) const {
  size_t size = Size();
  if (size == 0) {
    *length = 0;
    return nullptr;
  }
  *length = tail_ > head_ ? tail_ - head_ : capacity_ - head_;
  return storage_ + head_;
}

void RingBuffer::Clear() {
  head_ = tail_ = 0;
  full_ = false;
}

}  // namespace Brevak
