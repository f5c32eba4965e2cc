/*
 * Hashes input in 16-byte blocks, each read as two little-endian words and mixed into h1 and h2
 * while the multipliers c1 and c2 advance. A zero-padded tail, the length and a final avalanche
 * follow. Both Hash_64 forms run the full Hash_128 and keep its first word.
 */
#include "CXXRuntime/Hash.h"

#include <bit>
#include <cstring>

namespace CXX {
namespace Hash {
namespace {

// r must be 1 to 63, since a shift by 64 is undefined.
inline uint64_t Rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

inline uint64_t Fmix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDULL;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ULL;
  x ^= x >> 33;
  return x;
}

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// n must be at most 8; absent high bytes stay zero.
inline uint64_t ReadLE64(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

struct State {
  uint64_t h1, h2, c1, c2;

  // One block's mixing; the multipliers are advanced by the caller.
  void Mix(uint64_t k1, uint64_t k2) {
    k2 = Rotl(k2 * c2, 41) * c1;
    uint64_t t = Rotl(h2, 23) ^ k2;
    k1 = Rotl(k1 * c1, 41) * c2;
    h1 = (k1 ^ h1) + h2;
    t = t + h1;
    h2 = t * 3 + 0x38495AB5;
    h1 = h1 * 3 + 0x52DCE729;
  }
};

}  // namespace

void Hash_128(const void* data, size_t len, uint32_t seed, void* out) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  State s{0x9368E53C2F6AF274ULL ^ seed, 0x586DCD208F7CD3FDULL ^ seed, 0x87C37B91114253D5ULL,
          0x4CF5AD432745937FULL};
  size_t blocks = len / 16;
  for (size_t i = 0; i < blocks; ++i) {
    const uint8_t* b = bytes + i * 16;
    s.Mix(Load64(b), Load64(b + 8));
    s.c2 = s.c2 * 5 + 0x6BCE6396;
    s.c1 = s.c1 * 5 + 0x7B7D159C;
  }
  size_t rest = len % 16;
  if (rest != 0) {
    const uint8_t* tail = bytes + blocks * 16;
    // With 11 bytes left, k1 takes the first 8 and k2 the last 3.
    uint64_t k1 = ReadLE64(tail, rest < 8 ? rest : 8);
    uint64_t k2 = rest > 8 ? ReadLE64(tail + 8, rest - 8) : 0;
    s.Mix(k1, k2);
  }
  uint64_t h1 = s.h1, h2 = s.h2;
  // Zero padding gives "a" and "a\0" the same tail words; mixing in the length tells them apart.
  h2 ^= static_cast<uint64_t>(len);
  h1 += h2;
  h2 += h1;
  h1 = Fmix(h1);
  h2 = Fmix(h2);
  h1 += h2;
  h2 += h1;
  uint64_t words[2] = {h1, h2};
  std::memcpy(out, words, sizeof words);
}

void Hash_64(const void* data, size_t len, uint32_t seed, void* out) {
  uint64_t words[2];
  Hash_128(data, len, seed, words);
  std::memcpy(out, &words[0], sizeof words[0]);
}

uint64_t Hash_64(const void* data, size_t len, uint32_t seed) {
  uint64_t value;
  Hash_64(data, len, seed, &value);
  return value;
}

}  // namespace Hash
}  // namespace CXX
