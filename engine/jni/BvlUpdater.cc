// Native methods of jni.com.brevak.engine.BvlUpdater: argument conversion
// over the BVUpdater C layer. No Java exception is raised.

#include <jni.h>

#include <cstdint>

#include "jni/BVUpdater.h"

namespace {

// The value passes through intptr_t to get pointer width, and 0 becomes the null handle that the C
// layer ignores.
void* Handle(jlong value) { return reinterpret_cast<void*>(static_cast<intptr_t>(value)); }

}  // namespace

// Returns 0 when the handle is not a list or the updater cannot be made. Any other value holds a
// reference that destroy must give back.
extern "C" JNIEXPORT jlong JNICALL Java_jni_com_brevak_engine_BvlUpdater_create(JNIEnv*, jobject, jlong list) {
  return static_cast<jlong>(reinterpret_cast<intptr_t>(BVUpdaterCreate(Handle(list))));
}

extern "C" JNIEXPORT void JNICALL Java_jni_com_brevak_engine_BvlUpdater_destroy(JNIEnv*, jobject, jlong updater) {
  BVUpdaterDestroy(Handle(updater));
}

extern "C" JNIEXPORT jboolean JNICALL Java_jni_com_brevak_engine_BvlUpdater_run(JNIEnv* env, jobject, jlong updater,
                                                                               jstring url) {
  if (updater == 0) return JNI_FALSE;
  const char* text = nullptr;
  if (url) {
    text = env->GetStringUTFChars(url, nullptr);
    if (!text) return JNI_FALSE;
  }
  // A null Java string leaves text null, which selects the default URL. The call blocks until the
  // run ends, and no callback is passed, so Java gets no progress.
  bool result = BVUpdaterRun(Handle(updater), text, 0, nullptr, nullptr);
  if (text) env->ReleaseStringUTFChars(url, text);
  return result ? JNI_TRUE : JNI_FALSE;
}

// Meant for a second thread while run blocks the first; the updater must not be destroyed before
// both calls are over.
extern "C" JNIEXPORT void JNICALL Java_jni_com_brevak_engine_BvlUpdater_abort(JNIEnv*, jobject, jlong updater) {
  BVUpdaterAbort(Handle(updater));
}
