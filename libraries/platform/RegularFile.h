#pragma once
// Reading a whole small file that the platform layer takes as input
// (property lists, pictures and icons).

#include <cstdint>
#include <string>

namespace platform {

enum class ReadFileStatus {
  kOK,
  kCannotOpen,  // errno tells why
  kNotRegular,  // a folder, FIFO, device or socket: never read
  kTooLarge,    // larger than the caller's limit: never read
};

// Reads the regular file at path into *out (replacing what it held). The
// file is opened without blocking, so a FIFO planted in its place cannot
// stall the caller, and one larger than maxSize is not read at all. A file
// that shrinks while being read gives the bytes that were there.
ReadFileStatus ReadRegularFile(const std::string& path, uint64_t maxSize, std::string* out);

}  // namespace platform
