#include "bvl/BvlDigest.h"

#include <nettle/sha1.h>

namespace bvl {

// nettle's SHA-1 keeps its state on the stack and needs no set-up per call,
// which matters: a check hashes up to a dozen short texts.
Sha1 Sha1::Of(const void* text, size_t length) {
  sha1_ctx ctx;
  sha1_init(&ctx);
  sha1_update(&ctx, length, static_cast<const uint8_t*>(text));
  Sha1 result;
  sha1_digest(&ctx, kDigestSize, result.bytes);
  return result;
}

}  // namespace bvl
