#include <jni.h>

// The library needs nothing set up when the service loads it.
extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM*, void*) { return JNI_VERSION_1_4; }
