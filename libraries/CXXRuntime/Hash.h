#pragma once
// A 128-bit string hash for in-memory tables (a MurmurHash3-family hash in
// its early x64 form). Values are the same in every process for the same
// bytes and seed; nothing stored or sent depends on them.

#include <cstddef>
#include <cstdint>

namespace CXX {
namespace Hash {

// Writes 16 bytes to out: the two 64-bit words h1, h2 in native order.
void Hash_128(const void* data, size_t len, uint32_t seed, void* out);
// Writes 8 bytes to out: the first word of Hash_128.
void Hash_64(const void* data, size_t len, uint32_t seed, void* out);

// Convenience: the first word of Hash_128 as a value.
uint64_t Hash_64(const void* data, size_t len, uint32_t seed);

}  // namespace Hash
}  // namespace CXX
