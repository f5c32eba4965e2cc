#pragma once
// A run of bytes behind one interface, whatever owns the memory. Abstract.
// A buffer's bytes and size are fixed by its initialiser, so any number of
// threads may read them at once; buffers have no lock.

#include <cstdint>

#include "CXXRuntime/MetaClass.h"
#include "CXXRuntime/Object.h"

namespace CXX {

class Buffer : public Object {
  CXX_DECLARE_CLASS(Buffer, CXX::Object);

 public:
  // The number of bytes.
  virtual uint64_t Size() const = 0;
  // The first byte.
  virtual uint8_t* Bytes() = 0;
  virtual const uint8_t* Bytes() const = 0;
};

}  // namespace CXX
