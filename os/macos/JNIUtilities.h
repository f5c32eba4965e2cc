#pragma once
// Small JNI helpers that every part of bvsystem uses: strings both ways
// (UTF-16 and UTF-8), byte arrays, attaching and detaching threads, and the
// one exception the library raises.
//
// Text inside the library is held as UTF-16 code units (std::u16string), the
// form Java strings have, so that nothing is lost on the way to Java and
// back. Thread-safe; each call uses the JNIEnv of the calling thread.

#include <jni.h>

#include <cstddef>
#include <optional>
#include <string>

namespace brevak {

// A new local Java string with the code units of string; null for null.
jstring OSJStringCreateFromCFString(JNIEnv* env, const std::u16string* string);
// The code units of a Java string; nothing for a null Java string.
std::optional<std::u16string> OSCFStringCreateFromJString(JNIEnv* env, jstring string);

// Attaches the calling thread to vm (as a daemon thread when daemon is set)
// and stores its environment in *out. Nothing for a null vm.
void OSCallBackSetupThread(JavaVM* vm, JNIEnv** out, bool daemon);
// Detaches the calling thread from vm. Nothing for a null vm.
void OSCallBackTeardownThread(JavaVM* vm);

// Throws java.lang.UnsupportedOperationException("This OS does not support
// this call!"); throws nothing when the class cannot be found.
void OSUtilsThrowUnsupportedOSException(JNIEnv* env);

// UTF-8 <-> UTF-16. Malformed UTF-8 bytes and lone surrogates become U+FFFD.
std::u16string OSStringFromUTF8(const std::string& utf8);
std::string OSStringToUTF8(const std::u16string& string);

// The same conversions straight between Java strings and the UTF-8 that the
// platform layer uses. A Java string as UTF-8: nothing for a null string
// and for one that is not valid UTF-16 (an unpaired surrogate has no UTF-8
// form, and a lookup by a mangled name must not find something else).
std::optional<std::string> OSUTF8CreateFromJString(JNIEnv* env, jstring string);
// A new local Java string of UTF-8 text, decoded as OSStringFromUTF8 does.
// Null only when the VM cannot make the string.
jstring OSJStringCreateFromUTF8(JNIEnv* env, const std::string& text);

// A new local Java byte array holding size bytes from data; null when the
// VM cannot make it.
jbyteArray OSJByteArrayCreate(JNIEnv* env, const void* data, size_t size);
// Equality ignoring letter case (ASCII and Latin-1 letters).
bool OSStringEqualsIgnoringCase(const std::u16string& a, const std::u16string& b);

// Deletes a local reference when it goes out of scope. The queue thread
// never returns to Java, so the VM would never free its local references.
class OSLocalRef {
 public:
  OSLocalRef(JNIEnv* env, jobject ref) : env_(env), ref_(ref) {}
  ~OSLocalRef() {
    if (ref_) env_->DeleteLocalRef(ref_);
  }
  OSLocalRef(const OSLocalRef&) = delete;
  OSLocalRef& operator=(const OSLocalRef&) = delete;
  jobject get() const { return ref_; }

 private:
  JNIEnv* env_;
  jobject ref_;
};

}  // namespace brevak
