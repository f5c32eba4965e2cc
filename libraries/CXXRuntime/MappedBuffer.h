#pragma once
// A shared memory mapping of part of a file, kept until the last release.
// The descriptor is not needed after creation. Changes through a writable
// mapping reach the file.

#include <cstdint>

#include "CXXRuntime/SimpleBuffer.h"

namespace CXX {

class MappedBuffer : public SimpleBuffer {
  CXX_DECLARE_CLASS(MappedBuffer, CXX::SimpleBuffer);

 public:
  // Readable and writable / read-only mapping of length bytes from offset.
  // Throws SystemError "mmap(length: %llu, offset: %llu): <error>" when the
  // mapping fails (for example for length 0).
  static MappedBuffer* WithFile(int fd, uint64_t offset, uint64_t length);
  static MappedBuffer* WithReadOnlyFile(int fd, uint64_t offset, uint64_t length);
  void InitWithFile(int fd, uint64_t offset, uint64_t length, bool readOnly);
  // Unmaps; a failure is logged ("munmap failed with error: %s").
  void Dealloc() override;
};

}  // namespace CXX
