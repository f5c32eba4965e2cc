/*
 * Carries strings, byte arrays, thread attachment and one exception across the JNI boundary, and
 * compares text ignoring case. UTF-16 passes to and from Java unit by unit, so even unpaired
 * surrogates survive. UTF-8 goes through two converters: OSStringFromUTF8 decodes, and AppendUTF8
 * encodes either leniently or strictly. Functions that return Java objects hand the caller a local
 * reference to delete or let expire.
 */
#include "JNIUtilities.h"

#include <vector>

namespace brevak {

jstring OSJStringCreateFromCFString(JNIEnv* env, const std::u16string* string) {
  if (!env || !string) return nullptr;
  std::vector<jchar> units(string->begin(), string->end());
  return env->NewString(units.data(), static_cast<jsize>(units.size()));
}

std::optional<std::u16string> OSCFStringCreateFromJString(JNIEnv* env, jstring string) {
  if (!env || !string) return std::nullopt;
  const jchar* chars = env->GetStringChars(string, nullptr);
  if (!chars) return std::nullopt;
  jsize length = env->GetStringLength(string);
  // The units are copied here, because chars is invalid once released.
  std::u16string result(chars, chars + length);
  env->ReleaseStringChars(string, chars);
  return result;
}

// With a null vm, *out is left untouched, so the caller should initialise it. A daemon thread does
// not hold up the VM's shutdown.
void OSCallBackSetupThread(JavaVM* vm, JNIEnv** out, bool daemon) {
  if (!vm) return;
  void** penv = reinterpret_cast<void**>(out);
  if (daemon) {
    vm->AttachCurrentThreadAsDaemon(penv, nullptr);
  } else {
    vm->AttachCurrentThread(penv, nullptr);
  }
}

// Must run on the attached thread itself; its JNIEnv is unusable afterwards.
void OSCallBackTeardownThread(JavaVM* vm) {
  if (!vm) return;
  vm->DetachCurrentThread();
}

void OSUtilsThrowUnsupportedOSException(JNIEnv* env) {
  jclass cls = env->FindClass("java/lang/UnsupportedOperationException");
  if (!cls) {
    // FindClass leaves NoClassDefFoundError pending; nothing is thrown.
    env->ExceptionClear();
    return;
  }
  env->ThrowNew(cls, "This OS does not support this call!");
  // DeleteLocalRef is among the few JNI calls allowed while an exception is pending.
  env->DeleteLocalRef(cls);
}

std::u16string OSStringFromUTF8(const std::string& utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const unsigned char* end = p + utf8.size();
  while (p < end) {
    unsigned c = *p;
    unsigned need = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 4;
    // A sequence needs need + 1 bytes. In "a" E2 82, the lead E2 wants two more but only two bytes
    // remain in total, so it becomes U+FFFD, and then the stray 82 does too.
    if (need == 4 || static_cast<size_t>(end - p) <= need) {
      out.push_back(need == 0 ? static_cast<char16_t>(c) : u'\uFFFD');
      ++p;
      continue;
    }
    // The shift sizes the mask to the lead byte: E2 has need 2, so the mask is 0x0F and leaves 2.
    char32_t cp = need == 0 ? c : c & (0x3F >> need);
    bool ok = true;
    for (unsigned i = 1; i <= need; ++i) {
      if ((p[i] & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    static const char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms, values beyond Unicode and encoded surrogates: ED A0 80 decodes to
    // 0xD800. Advancing by one byte gives each of those three bytes its own U+FFFD.
    if (!ok || cp < kMin[need] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(u'\uFFFD');
      ++p;
      continue;
    }
    p += need + 1;
    if (cp >= 0x10000) {
      // Splits into a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose upper bits give D83D
      // and lower ten bits DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

namespace {

// Appends the UTF-8 form of n UTF-16 code units. An unpaired surrogate
// becomes U+FFFD, or, when strict, ends the conversion with false.
template <class Unit>
bool AppendUTF8(const Unit* s, size_t n, bool strict, std::string& out) {
  for (size_t i = 0; i < n; ++i) {
    char32_t cp = s[i];
    // A complete pair must be recognised before the next branch, which treats every remaining
    // surrogate as unpaired.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // Bytes already appended stay in out, so a strict caller must discard it on false.
      if (strict) return false;
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      // For example, U+00E9 becomes C3 A9.
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return true;
}

}  // namespace

std::string OSStringToUTF8(const std::u16string& s) {
  std::string out;
  out.reserve(s.size());
  // Lenient mode cannot fail, so the result is not checked.
  AppendUTF8(s.data(), s.size(), false, out);
  return out;
}

std::optional<std::string> OSUTF8CreateFromJString(JNIEnv* env, jstring string) {
  if (!env || !string) return std::nullopt;
  const jsize length = env->GetStringLength(string);
  const jchar* chars = env->GetStringChars(string, nullptr);
  if (!chars) return std::nullopt;
  std::string out;
  out.reserve(static_cast<size_t>(length));
  const bool valid = AppendUTF8(chars, static_cast<size_t>(length), true, out);
  // Released before validity is looked at, so that both outcomes free the characters.
  env->ReleaseStringChars(string, chars);
  if (!valid) return std::nullopt;
  return out;
}

jstring OSJStringCreateFromUTF8(JNIEnv* env, const std::string& text) {
  // Goes through UTF-16 because JNI's NewStringUTF expects modified UTF-8, which encodes
  // characters above U+FFFF differently.
  const std::u16string units = OSStringFromUTF8(text);
  return OSJStringCreateFromCFString(env, &units);
}

jbyteArray OSJByteArrayCreate(JNIEnv* env, const void* data, size_t size) {
  // size must fit in a jsize, a signed 32-bit integer.
  jbyteArray array = env->NewByteArray(static_cast<jsize>(size));
  if (!array) return nullptr;
  env->SetByteArrayRegion(array, 0, static_cast<jsize>(size), static_cast<const jbyte*>(data));
  return array;
}

namespace {
char16_t FoldCase(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
  // Latin-1 capitals lie 32 below their small letters, as C9 and E9 do. D7 is the multiplication
  // sign, and folding it would make it equal to the division sign F7.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
  return c;
}
}  // namespace

bool OSStringEqualsIgnoringCase(const std::u16string& a, const std::u16string& b) {
  // Folding maps one unit to one unit, so strings of different lengths cannot be equal.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

}  // namespace brevak
