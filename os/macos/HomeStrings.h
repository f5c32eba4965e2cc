#pragma once
// Text between Java strings (UTF-16) and the UTF-8 that the platform layer
// uses, for the application and account methods.

#include <jni.h>

#include <optional>
#include <string>

namespace brevak {

// The string as UTF-8; nothing for null and for a string that is not valid
// UTF-16 (an unpaired surrogate), which has no UTF-8 form.
std::optional<std::string> HomeCopyUTF8FromJString(JNIEnv* env, jstring string);

// A new local Java string of UTF-8 text; bytes that are not UTF-8 become
// U+FFFD. Null only when the VM cannot make the string.
jstring HomeCreateJString(JNIEnv* env, const std::string& text);

// Throws java.lang.UnsupportedOperationException("This OS does not support
// this call!"); nothing is thrown when the class is missing.
void HomeThrowUnsupported(JNIEnv* env);

}  // namespace brevak
