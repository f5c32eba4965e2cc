#pragma once
// Reading a whole small file that the platform layer takes as input
// (property lists, pictures and icons).

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace platform {

enum class ReadFileStatus {
  kOK,
  kCannotOpen,  // errno tells why
  kNotRegular,  // a folder, FIFO, device or socket: never read
  kTooLarge,    // larger than the caller's limit: never read
};

// Opens the file at path for reading (without blocking) only when it is a
// regular file, which is never opened otherwise: opening a device can act
// on its own (arm a watchdog, raise a modem line) and opening a FIFO wakes
// its writer. Returns the descriptor and fills *st; -1 when path cannot be
// opened, -2 when it is no regular file (errno tells why either way).
int OpenRegularFile(const std::string& path, struct stat* st);

// Reads the regular file at path into *out (replacing what it held). The
// file is opened without blocking, so a FIFO planted in its place cannot
// stall the caller, and one larger than maxSize is not read at all. A file
// that shrinks while being read gives the bytes that were there.
ReadFileStatus ReadRegularFile(const std::string& path, uint64_t maxSize, std::string* out);

}  // namespace platform
