/*
 * Forwards application start and stop events to a Java object through JNI. Each event resolves its
 * Java method through a per-method cache, wraps the arguments in local references, makes the call
 * and then clears whatever exception it left. The code leans towards letting applications run: a
 * missing method or a failed call counts as consent. The caches and the JNIEnv are used without
 * locking, so calls belong on the one thread that owns that environment.
 */
#include "AppEventHandler.h"

#include <cstdint>

#include "JNIUtilities.h"
#include "platform/Log.h"

namespace brevak {

bool OSClearCallbackException(JNIEnv* env, const char* method) {
  // Most JNI functions must not be called while an exception is pending, so it is cleared before
  // anything else happens.
  if (!env->ExceptionCheck()) return false;
  env->ExceptionClear();
  platform::LogError("method '%s' raised an exception", method);
  return true;
}

jmethodID AppEventHandler::method(jmethodID* cache, const char* name, const char* signature) const {
  // The cache slot has three states: null before the first lookup, the OSMethodNotFound marker
  // after a failed one, and otherwise the method id. The marker must be tested first, since it is
  // not null and would be returned as an id.
  if (*cache == OSMethodNotFound()) return nullptr;
  if (*cache) return *cache;
  jclass cls = env_->GetObjectClass(target_);
  jmethodID id = cls ? env_->GetMethodID(cls, name, signature) : nullptr;
  if (!id) env_->ExceptionClear();  // NoSuchMethodError
  if (cls) env_->DeleteLocalRef(cls);
  *cache = id ? id : OSMethodNotFound();
  return id;
}

bool AppEventHandler::shouldStartApplication(int pid, const std::u16string& bundleIdentifier,
                                             const char* userName) const {
  static constexpr const char* kName = "shouldStartApplication";
  jmethodID id = method(&shouldStartMethod_, kName, "(JLjava/lang/String;Ljava/lang/String;)Z");
  if (!id) return true;
  OSLocalRef identifier(env_, OSJStringCreateFromCFString(env_, &bundleIdentifier));
  OSLocalRef user(env_, userName ? env_->NewStringUTF(userName) : nullptr);
  // The signature's J is a 64-bit Java long, and variadic arguments are not converted to it, hence
  // the cast of pid.
  jboolean answer = env_->CallBooleanMethod(target_, id, static_cast<jlong>(pid), identifier.get(), user.get());
  // A service that failed to answer does not get its applications killed.
  if (OSClearCallbackException(env_, kName)) return true;
  return answer != JNI_FALSE;
}

void AppEventHandler::didStartApplication(int pid, const std::u16string& bundleIdentifier,
                                          const char* userName) const {
  static constexpr const char* kName = "didStartApplication";
  jmethodID id = method(&didStartMethod_, kName, "(JLjava/lang/String;Ljava/lang/String;)V");
  if (!id) return;
  OSLocalRef identifier(env_, OSJStringCreateFromCFString(env_, &bundleIdentifier));
  // A null userName reaches Java as a null string.
  OSLocalRef user(env_, userName ? env_->NewStringUTF(userName) : nullptr);
  env_->CallVoidMethod(target_, id, static_cast<jlong>(pid), identifier.get(), user.get());
  OSClearCallbackException(env_, kName);
}

void AppEventHandler::didStopApplication(int pid) const {
  static constexpr const char* kName = "didStopApplication";
  jmethodID id = method(&didStopMethod_, kName, "(J)V");
  if (!id) return;
  env_->CallVoidMethod(target_, id, static_cast<jlong>(pid));
  OSClearCallbackException(env_, kName);
}

}  // namespace brevak
