#pragma once
// A plain POSIX mutex with default attributes. Not recursive: a thread must
// not lock it twice. Works with std::lock_guard and std::unique_lock.

#include <pthread.h>

namespace CXX {
namespace system {

class mutex {
 public:
  mutex();
  ~mutex();
  mutex(const mutex&) = delete;
  mutex& operator=(const mutex&) = delete;

  void lock();
  void unlock();
  bool try_lock();

  pthread_mutex_t* native_handle() { return &mutex_; }

 private:
  pthread_mutex_t mutex_;
};

}  // namespace system
}  // namespace CXX
