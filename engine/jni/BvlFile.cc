// Native methods of jni.com.brevak.engine.BvlFile. They only convert
// strings and handles; the C layer does the work and swallows errors.

#include <jni.h>

#include <cstdint>

#include "jni/BVURLList.h"

namespace {

// A jlong has 64 bits; the step through intptr_t brings it to pointer width on 32-bit platforms
// too.
BVURLListRef Handle(jlong handle) { return reinterpret_cast<BVURLListRef>(static_cast<intptr_t>(handle)); }

// The modified UTF-8 form of a Java string, released on every way out.
class UTFChars {
 public:
  // The characters are null for a null string and also when the JVM cannot provide them, so
  // callers test get() before use.
  UTFChars(JNIEnv* env, jstring s) : env_(env), s_(s), chars_(s ? env->GetStringUTFChars(s, nullptr) : nullptr) {}
  ~UTFChars() {
    if (chars_) env_->ReleaseStringUTFChars(s_, chars_);
  }
  UTFChars(const UTFChars&) = delete;
  UTFChars& operator=(const UTFChars&) = delete;
  const char* get() const { return chars_; }

 private:
  // A JNIEnv belongs to its thread and the string is a local reference, so an object of this class
  // must not outlive the native call.
  JNIEnv* env_;
  jstring s_;
  const char* chars_;
};

}  // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_jni_com_brevak_engine_BvlFile_create(JNIEnv* env, jobject, jstring path, jint type) {
  if (!path) return 0;
  UTFChars utf(env, path);
  if (!utf.get()) return 0;
  BVURLListRef list = BVURLListCreate(utf.get(), 1);
  // When the file cannot be opened, the fallback is an empty list of the given type. The result is
  // 0 only if that fails as well; any other value holds a reference that destroy must give back.
  if (!list) list = BVURLListCreateEmpty(utf.get(), static_cast<BVBaseType>(type));
  return static_cast<jlong>(reinterpret_cast<intptr_t>(list));
}

JNIEXPORT jboolean JNICALL Java_jni_com_brevak_engine_BvlFile_load(JNIEnv*, jobject, jlong handle) {
  // The file was already opened by create, so a nonzero handle is all that is tested here.
  return handle != 0 ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT void JNICALL Java_jni_com_brevak_engine_BvlFile_destroy(JNIEnv*, jobject, jlong handle) {
  if (handle != 0) BVURLListDestroy(Handle(handle));
}

JNIEXPORT jlong JNICALL Java_jni_com_brevak_engine_BvlFile_getDate(JNIEnv*, jobject, jlong handle) {
  return handle != 0 ? static_cast<jlong>(BVURLListGetDate(Handle(handle))) : 0;
}

JNIEXPORT jint JNICALL Java_jni_com_brevak_engine_BvlFile_getCountOfDomain(JNIEnv*, jobject, jlong handle) {
  return handle != 0 ? static_cast<jint>(BVURLListGetCountOfDomain(Handle(handle))) : 0;
}

JNIEXPORT jint JNICALL Java_jni_com_brevak_engine_BvlFile_checkURL(JNIEnv* env, jobject, jlong handle, jstring url) {
  if (handle == 0 || !url) return 0;
  UTFChars utf(env, url);
  if (!utf.get()) return 0;
  const uint16_t r = BVURLListCheckURL(Handle(handle), utf.get());
  // The top two bits choose the outcome. 0x4005 returns category 5 from the low 14 bits, 0x802D
  // throws "Invalid URL", 0x8002 throws "List not loaded", and 0 for an unlisted URL returns
  // 0xFFFF.
  if ((r & 0xC000) == 0x8000) {
    jclass type = env->FindClass("java/lang/IllegalArgumentException");
    if (type) {
      // ThrowNew only marks the exception as pending. It is thrown when this method returns to
      // Java, so the 0 returned below is not seen there.
      env->ThrowNew(type, r == 0x802D ? "Invalid URL" : "List not loaded");
      env->DeleteLocalRef(type);
    }
    return 0;
  }
  if ((r & 0xC000) == 0x4000) return r & 0x3FFF;
  return 0xFFFF;
}

JNIEXPORT jboolean JNICALL Java_jni_com_brevak_engine_BvlFile_isValid(JNIEnv*, jobject, jlong handle) {
  return handle != 0 && BVURLListIsValid(Handle(handle)) ? JNI_TRUE : JNI_FALSE;
}

}  // extern "C"
