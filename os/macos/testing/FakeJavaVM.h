#pragma once
// A stand-in Java VM for C++ tests of the bridge (also under ASan and TSan,
// where a real VM cannot run): the invocation and native interfaces that
// the bridge uses, with the target's four callbacks recorded. It counts the
// local and global references alive and notes JNI calls made while an
// exception is pending. One FakeJavaVM at a time; thread-safe.

#include <jni.h>

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace brevak::testing {

class FakeJavaVM {
 public:
  FakeJavaVM();
  ~FakeJavaVM();

  JavaVM* vm() { return &vm_; }
  // The environment of the calling thread (attached for the test's thread).
  JNIEnv* env() { return &env_; }
  // A Java object to use as the queue's target.
  jobject target() { return reinterpret_cast<jobject>(&targetTag_); }

  // Methods the target lacks (by name).
  std::set<std::string> missing;
  // Methods that leave an exception pending after they ran.
  std::set<std::string> throwing;
  // The answer of shouldStartApplication.
  std::function<bool(long long pid, const std::string& id, const std::string& user)> answer;
  // Runs inside didStartApplication (e.g. a call back into the library).
  std::function<void()> onDidStart;

  // "sessionDidChange bvkid", "should 12 com.x nobody", "start ...", "stop 12".
  std::vector<std::string> calls();
  size_t liveLocalRefs();
  size_t liveGlobalRefs();
  size_t callsWithExceptionPending();
  bool attached();
  // Threads attached through the invocation interface and not yet detached.
  size_t otherAttachedThreads();

  // For the static JNI functions.
  static FakeJavaVM* sCurrent;
  std::mutex lock;
  std::vector<std::string> calls_;
  std::set<void*> locals_;
  std::set<void*> globals_;
  size_t pendingViolations_ = 0;
  size_t attachedThreads_ = 0;

 private:
  JavaVM vm_;
  JNIEnv env_;
  JNIInvokeInterface_ invoke_{};
  JNINativeInterface_ native_{};
  int targetTag_ = 0;
};

}  // namespace brevak::testing
