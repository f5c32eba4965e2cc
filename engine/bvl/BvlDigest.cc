#include "bvl/BvlDigest.h"

#include <nettle/sha1.h>

namespace bvl {

// A check hashes up to a dozen short texts, so the set-up around nettle's
// compression function matters as much as the function itself: the
// message is padded here (FIPS 180-4, 5.1.1) on the stack and compressed
// block by block, which costs about a quarter less than sha1_init, _update
// and _digest for a host name.
namespace {

constexpr uint32_t kInitialState[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};

// Compresses the rest (< 64 bytes) of a message of length bytes with its
// padding into state and writes the digest.
inline __attribute__((always_inline)) Sha1 Finish(uint32_t (&state)[5], const uint8_t* rest, size_t restLength,
                                                  size_t length) {
  // The tail, the 0x80 marker and the 64-bit bit length fill one block or two.
  uint8_t block[128];
  const size_t blocks = restLength + 1 + 8 <= 64 ? 1 : 2;
  const size_t end = 64 * blocks;
  if (restLength) memcpy(block, rest, restLength);
  block[restLength] = 0x80;
  memset(block + restLength + 1, 0, end - 8 - restLength - 1);
  const uint64_t bits = uint64_t(length) * 8;
  for (int i = 0; i < 8; ++i) block[end - 1 - i] = uint8_t(bits >> (8 * i));
  nettle_sha1_compress(state, block);
  if (blocks == 2) nettle_sha1_compress(state, block + 64);
  Sha1 result;
  for (int i = 0; i < 5; ++i) {
    result.bytes[4 * i] = uint8_t(state[i] >> 24);
    result.bytes[4 * i + 1] = uint8_t(state[i] >> 16);
    result.bytes[4 * i + 2] = uint8_t(state[i] >> 8);
    result.bytes[4 * i + 3] = uint8_t(state[i]);
  }
  return result;
}

}  // namespace

Sha1 Sha1::Of(const void* text, size_t length) {
  uint32_t state[5];
  memcpy(state, kInitialState, sizeof state);
  const uint8_t* p = static_cast<const uint8_t*>(text);
  size_t rest = length;
  for (; rest >= 64; rest -= 64, p += 64) nettle_sha1_compress(state, p);
  return Finish(state, p, rest, length);
}

Sha1 Sha1Prefixes::Of(size_t length) {
  const size_t blocks = length / 64;
  if (ready_ == 0) {
    memcpy(states_[0], kInitialState, sizeof states_[0]);
    ready_ = 1;
  }
  for (; ready_ <= blocks; ++ready_) {
    memcpy(states_[ready_], states_[ready_ - 1], sizeof states_[0]);
    nettle_sha1_compress(states_[ready_], text_ + 64 * (ready_ - 1));
  }
  uint32_t state[5];
  memcpy(state, states_[blocks], sizeof state);
  return Finish(state, text_ + 64 * blocks, length - 64 * blocks, length);
}

}  // namespace bvl
