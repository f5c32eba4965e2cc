/*
 * Maps a file range with MAP_SHARED and presents it as a SimpleBuffer; both factories differ only
 * in the protection they request. Dealloc unmaps using the stored address and size, so these must
 * stay as mapped.
 */
#include "CXXRuntime/MappedBuffer.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>

#include "CXXRuntime/Error.h"
#include "platform/Log.h"

CXX_DEFINE_CLASS(CXX, MappedBuffer, CXX::SimpleBuffer);

namespace CXX {

MappedBuffer* MappedBuffer::WithFile(int fd, uint64_t offset, uint64_t length) {
  return Create<MappedBuffer>([&](MappedBuffer* self) { self->InitWithFile(fd, offset, length, false); });
}

MappedBuffer* MappedBuffer::WithReadOnlyFile(int fd, uint64_t offset, uint64_t length) {
  return Create<MappedBuffer>([&](MappedBuffer* self) { self->InitWithFile(fd, offset, length, true); });
}

void MappedBuffer::InitWithFile(int fd, uint64_t offset, uint64_t length, bool readOnly) {
  int protection = readOnly ? PROT_READ : (PROT_READ | PROT_WRITE);
  void* mapping = MAP_FAILED;
  // Stands as the reported error when the range check below skips mmap.
  int err = EINVAL;
  // off_t is signed, so offsets above INT64_MAX would turn negative in the cast.
  if (length <= SIZE_MAX && offset <= static_cast<uint64_t>(INT64_MAX)) {
    mapping = mmap(nullptr, static_cast<size_t>(length), protection, MAP_SHARED, fd, static_cast<off_t>(offset));
    // Saved at once, because later calls may overwrite errno.
    err = errno;
  }
  if (mapping == MAP_FAILED) {
    throw_error<SystemError>("mmap(length: %llu, offset: %llu): %s", static_cast<unsigned long long>(length),
                             static_cast<unsigned long long>(offset), std::strerror(err));
  }
  try {
    InitWithBuffer(mapping, length);
  } catch (...) {
    // No buffer is returned on this path, so the mapping is removed before rethrowing.
    munmap(mapping, static_cast<size_t>(length));
    throw;
  }
}

void MappedBuffer::Dealloc() {
  if (Bytes() != nullptr && munmap(Bytes(), static_cast<size_t>(Size())) != 0) {
    platform::LogError("munmap failed with error: %s", std::strerror(errno));
  }
  SimpleBuffer::Dealloc();
}

}  // namespace CXX
