/*
 * Cleans text to valid UTF-8, measures it and hashes it. One scanner, SequenceLength, decides what
 * is valid for both the cleaning and the counting, so the two agree on how an invalid byte counts.
 * The digest cleans first and then hashes twice.
 */
#include "CVPasswordDigest.h"

#include <nettle/sha1.h>

#include <cstdint>
#include <cstdio>

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when there is none
// (overlong forms, surrogates and values past U+10FFFF are invalid).
size_t SequenceLength(const std::string& s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) return 1;
  size_t n;
  uint32_t cp;
  if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F;
  else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F;
  else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07;
  else return 0;
  // Tested before the continuation bytes are read, so a sequence cut off by the end of the text is
  // rejected without reading past it.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // The first byte does not settle these cases: E0 80 80 decodes to 0, below 0x800, and ED A0 80
  // to 0xD800, a surrogate.
  if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp < 0xE000))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
    return 0;
  }
  return n;
}

}  // namespace

std::string CVValidUTF8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t n = SequenceLength(text, i);
    if (n == 0) {
      out.push_back('?');
      ++i;
    } else {
      out.append(text, i, n);
      i += n;
    }
  }
  return out;
}

size_t CVUTF16Length(const std::string& text) {
  size_t units = 0;
  for (size_t i = 0; i < text.size();) {
    size_t n = SequenceLength(text, i);
    // An invalid byte counts as one unit, like the '?' that replaces it.
    units += n == 4 ? 2 : 1;
    i += n == 0 ? 1 : n;
  }
  return units;
}

std::optional<std::string> CVPasswordDigest(const std::string& text) {
  std::string bytes = CVValidUTF8(text);
  uint8_t first[SHA1_DIGEST_SIZE];
  uint8_t second[SHA1_DIGEST_SIZE];
  struct sha1_ctx ctx;
  sha1_init(&ctx);
  sha1_update(&ctx, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
  sha1_digest(&ctx, sizeof first, first);
  sha1_init(&ctx);
  sha1_update(&ctx, sizeof first, first);
  sha1_digest(&ctx, sizeof second, second);
  std::string hex;
  hex.reserve(2 * SHA1_DIGEST_SIZE);
  for (uint8_t b : second) {
    char digits[3];
    snprintf(digits, sizeof digits, "%.2x", b);
    hex += digits;
  }
  return hex;
}
