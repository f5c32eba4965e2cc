#pragma once
// A growable circular byte queue: bytes go in at the tail and come out at
// the head. The connection keeps one for received bytes and one for bytes
// waiting to be sent.
//
// The queued bytes are the Size() bytes from head, wrapping from the end of
// the storage to its start; head == tail means empty, unless full is set.
// Storage grows in whole multiples of 4096 bytes and never shrinks.
// Not thread-safe.

#include <cstddef>
#include <cstdint>

#include "CXXRuntime/CXXBase"

namespace Brevak {

class RingBuffer : public CXX::Object {
  CXX_DECLARE_CLASS(RingBuffer, CXX::Object);

 public:
  static constexpr size_t kGrowthUnit = 4096;

  // An empty queue with capacity bytes of storage.
  // Throws SystemError "RingBuffer allocation failed".
  static RingBuffer* WithCapacity(size_t capacity);
  void InitWithCapacity(size_t capacity);
  void Dealloc() override;

  size_t Size() const;
  size_t Capacity() const { return capacity_; }
  bool IsFull() const { return full_; }

  // Copies n bytes in at the tail, growing first when they do not fit; the
  // queued bytes keep their order. Throws SystemError "RingBuffer
  // reallocation failed"; the queue is then empty and without storage.
  void Append(const void* bytes, size_t n);
  // Copies the first n queued bytes out without removing them; false (and
  // nothing copied) when fewer are queued.
  bool Peek(void* destination, size_t n) const;
  // Removes count bytes from the head. Throws RuntimeError
  // "Invalid parameter not satisfying: count <= Size()".
  void Consume(size_t count);
  // The contiguous run of queued bytes that starts at the head (up to the
  // end of the storage or up to the tail); null with *length 0 when empty.
  const uint8_t* ReadableChunk(size_t* length) const;
  // Drops every queued byte.
  void Clear();

 private:
  void Grow(size_t needed);

  bool full_;
  uint8_t* storage_;
  size_t capacity_;
  size_t head_;
  size_t tail_;
};

}  // namespace Brevak
