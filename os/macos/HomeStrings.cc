/*
 * Converts text between Java's UTF-16 and UTF-8 by hand, and raises the exception for unsupported
 * calls. The two directions treat bad input differently: going to UTF-8, one unpaired surrogate
 * rejects the whole string, while going to Java each undecodable byte is replaced and decoding
 * carries on.
 */
#include "HomeStrings.h"

#include <vector>

namespace brevak {

std::optional<std::string> HomeCopyUTF8FromJString(JNIEnv* env, jstring string) {
  if (!env || !string) return std::nullopt;
  const jsize length = env->GetStringLength(string);
  const jchar* chars = env->GetStringChars(string, nullptr);
  if (!chars) return std::nullopt;
  std::string out;
  out.reserve(static_cast<size_t>(length));
  bool valid = true;
  for (jsize i = 0; i < length && valid; i++) {
    uint32_t c = chars[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 < length && chars[i + 1] >= 0xDC00 && chars[i + 1] <= 0xDFFF) {
        // Joins a surrogate pair and steps over its second half: D83D DE00 gives 0x10000 + (0x3D
        // << 10) + 0x200 = 0x1F600.
        c = 0x10000 + ((c - 0xD800) << 10) + (chars[++i] - 0xDC00u);
      } else {
        valid = false;
      }
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      valid = false;
    }
    // Leaves the loop rather than the function, so that the characters are still released below.
    if (!valid) break;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  env->ReleaseStringChars(string, chars);
  if (!valid) return std::nullopt;
  return out;
}

jstring HomeCreateJString(JNIEnv* env, const std::string& text) {
  std::vector<jchar> units;
  // No byte yields more than one unit, so this capacity suffices.
  units.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    uint32_t c = s[i];
    // The lead byte's high bits give the number of continuation bytes; 9 marks a byte that cannot
    // start a sequence.
    size_t extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 9;
    if (extra == 9 || i + extra >= n) {  // not a lead byte, or cut short
      units.push_back(0xFFFD);
      i++;
      continue;
    }
    if (extra > 0) {
      // Keeps the lead byte's payload: 5, 4 or 3 bits for 1, 2 or 3 continuation bytes.
      c &= (0x3F >> extra);
      bool ok = true;
      for (size_t k = 1; k <= extra; k++) {
        if ((s[i + k] & 0xC0) != 0x80) {
          ok = false;
        } else {
          c = (c << 6) | (s[i + k] & 0x3F);
        }
      }
      static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
      // The minimum rejects overlong forms: C0 AF decodes to 0x2F, below 0x80. Only one byte is
      // skipped, so the next one is examined afresh.
      if (!ok || c < kMin[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        units.push_back(0xFFFD);
        i++;
        continue;
      }
    }
    i += extra + 1;
    if (c >= 0x10000) {
      c -= 0x10000;
      units.push_back(static_cast<jchar>(0xD800 + (c >> 10)));
      units.push_back(static_cast<jchar>(0xDC00 + (c & 0x3FF)));
    } else {
      units.push_back(static_cast<jchar>(c));
    }
  }
  return env->NewString(units.data(), static_cast<jsize>(units.size()));
}

void HomeThrowUnsupported(JNIEnv* env) {
  jclass type = env->FindClass("java/lang/UnsupportedOperationException");
  if (!type) {
    // A failed FindClass leaves its own error pending, which would otherwise surface in Java.
    env->ExceptionClear();
    return;
  }
  env->ThrowNew(type, "This OS does not support this call!");
  env->DeleteLocalRef(type);
}

}  // namespace brevak
