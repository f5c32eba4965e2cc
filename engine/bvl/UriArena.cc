/*
 * Serves a UriMemoryManager from one fixed buffer of kSize bytes, handing out blocks in a row and
 * moving used_ forward; what does not fit comes from malloc and is counted in spilled_. The static
 * callbacks find the arena through userData, so it must stay at its address while the manager is
 * in use. Owns decides for each pointer whether the arena or the heap must handle it.
 */
#include "bvl/UriArena.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace bvl {

namespace {

// Each block is preceded by a header holding its (rounded) size, which
// realloc needs; 16 bytes keep every block aligned like malloc's.
constexpr size_t kHeader = 16;

// 0 to 16 give 16, and 17 gives 32.
size_t Rounded(size_t n) { return n < 16 ? 16 : (n + 15) & ~size_t(15); }

UriArena* Of(UriMemoryManager* m) { return static_cast<UriArena*>(m->userData); }

}  // namespace

UriArena::UriArena() {
  manager_.malloc = Malloc;
  manager_.calloc = Calloc;
  manager_.realloc = Realloc;
  manager_.reallocarray = Reallocarray;
  manager_.free = Free;
  manager_.userData = this;
}

void* UriArena::Allocate(size_t n) {
  // Tested before rounding, since a size near SIZE_MAX would wrap to a small one.
  if (n <= kSize - kHeader) {
    const size_t size = Rounded(n);
    if (kHeader + size <= kSize - used_) {
      unsigned char* block = bytes_ + used_;
      memcpy(block, &size, sizeof size);
      used_ += kHeader + size;
      return block + kHeader;
    }
  }
  ++spilled_;
  return malloc(n);
}

void UriArena::Release(void* p) {
  if (!p) return;
  if (!Owns(p)) return free(p);
  size_t size;
  memcpy(&size, static_cast<unsigned char*>(p) - kHeader, sizeof size);
  // The newest block is given back (normalisation frees what it has just
  // replaced); others wait until the arena goes.
  if (static_cast<unsigned char*>(p) + size == bytes_ + used_) used_ -= kHeader + size;
}

void* UriArena::Resize(void* p, size_t n) {
  if (!p) return Allocate(n);
  if (n == 0) return Release(p), nullptr;
  if (!Owns(p)) return realloc(p, n);
  unsigned char* old = static_cast<unsigned char*>(p);
  size_t size;
  memcpy(&size, old - kHeader, sizeof size);
  // A shrunk block stays in place and keeps its recorded size, so it can grow back without a copy.
  if (n <= size) return p;
  // Only the newest block has free space behind it. Growing from 16 to 40 bytes records 48 and
  // moves used_ by 32.
  if (old + size == bytes_ + used_ && Rounded(n) - size <= kSize - used_) {
    const size_t grown = Rounded(n);
    used_ += grown - size;
    memcpy(old - kHeader, &grown, sizeof grown);
    return p;
  }
  void* fresh = Allocate(n);
  // As with realloc, the old block stays valid on failure.
  if (!fresh) return nullptr;
  memcpy(fresh, old, size);
  Release(old);
  return fresh;
}

void* UriArena::Malloc(UriMemoryManager* m, size_t n) { return Of(m)->Allocate(n); }

void* UriArena::Calloc(UriMemoryManager* m, size_t count, size_t n) {
  // Rejects a product that would overflow; testing n first avoids dividing by zero.
  if (n && count > SIZE_MAX / n) return errno = ENOMEM, nullptr;
  void* p = Of(m)->Allocate(count * n);
  if (p) memset(p, 0, count * n);
  return p;
}

void* UriArena::Realloc(UriMemoryManager* m, void* p, size_t n) { return Of(m)->Resize(p, n); }

void* UriArena::Reallocarray(UriMemoryManager* m, void* p, size_t count, size_t n) {
  if (n && count > SIZE_MAX / n) return errno = ENOMEM, nullptr;
  return Of(m)->Resize(p, count * n);
}

void UriArena::Free(UriMemoryManager* m, void* p) { Of(m)->Release(p); }

}  // namespace bvl
