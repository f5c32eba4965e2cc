#pragma once
// The application monitor's delegate that calls the service's Java target:
// "shouldStartApplication", "didStartApplication" and "didStopApplication".
// Lives on the queue thread and uses that thread's JNIEnv only.

#include <jni.h>

#include "ApplicationMonitor.h"

namespace brevak {

class AppEventHandler : public ApplicationMonitor::Delegate {
 public:
  AppEventHandler(JNIEnv* env, jobject target) : env_(env), target_(target) {}

  // A missing method answers true: the application may run.
  bool shouldStartApplication(int pid, const std::u16string& bundleIdentifier,
                              const char* userName) const override;
  void didStartApplication(int pid, const std::u16string& bundleIdentifier,
                           const char* userName) const override;
  void didStopApplication(int pid) const override;

 private:
  // The method, looked up on first use; null once it was not found.
  jmethodID method(jmethodID* cache, const char* name, const char* signature) const;

  JNIEnv* env_;
  jobject target_;
  mutable jmethodID shouldStartMethod_ = nullptr;
  mutable jmethodID didStartMethod_ = nullptr;
  mutable jmethodID didStopMethod_ = nullptr;
};

// Marks a cached method that was looked up and not found.
inline jmethodID OSMethodNotFound() { return reinterpret_cast<jmethodID>(~static_cast<uintptr_t>(0)); }

// Clears an exception that a callback left pending (the queue thread makes
// further JNI calls at once) and logs it. True when there was one.
bool OSClearCallbackException(JNIEnv* env, const char* method);

}  // namespace brevak
