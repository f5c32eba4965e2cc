#pragma once
// Memory for uriparser while one URL is checked. A check parses and
// normalises one URL and frees it again before it returns, and what
// uriparser allocates for that (a few path segments, copies of normalised
// components) is small; taking it from a block that lives in the checking
// frame keeps malloc and free off the check path altogether. An allocation
// that does not fit goes to malloc and is freed there.
//
// One arena serves one parsed URL at a time and one thread; it must not be
// copied or moved while uriparser holds memory from it.

#include <uriparser/Uri.h>

#include <cstddef>
#include <cstdint>

namespace bvl {

class UriArena {
 public:
  // Large enough for the longest URL a check reads (2,048 bytes, 128 path
  // segments, each segment and normalised copy a block of its own); longer
  // ones spill over to malloc.
  static constexpr size_t kSize = 12288;

  UriArena();
  UriArena(const UriArena&) = delete;
  UriArena& operator=(const UriArena&) = delete;

  // The manager to hand to uriparser's ...MmA calls.
  UriMemoryManager* Manager() { return &manager_; }
  // Allocations that did not fit and went to malloc, since construction.
  size_t Spilled() const { return spilled_; }

 private:
  static void* Malloc(UriMemoryManager* m, size_t n);
  static void* Calloc(UriMemoryManager* m, size_t count, size_t n);
  static void* Realloc(UriMemoryManager* m, void* p, size_t n);
  static void* Reallocarray(UriMemoryManager* m, void* p, size_t count, size_t n);
  static void Free(UriMemoryManager* m, void* p);

  void* Allocate(size_t n);
  void Release(void* p);
  void* Resize(void* p, size_t n);
  bool Owns(const void* p) const {
    auto a = reinterpret_cast<uintptr_t>(p), b = reinterpret_cast<uintptr_t>(bytes_);
    return a >= b && a < b + kSize;
  }

  UriMemoryManager manager_;
  size_t used_ = 0;
  size_t spilled_ = 0;
  alignas(16) unsigned char bytes_[kSize];
};

}  // namespace bvl
