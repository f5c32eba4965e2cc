/*
 * Wraps a pthread mutex so that a failed init, lock or unlock is an assertion, while try_lock
 * reports a mutex that is already held as false.
 */
#include "CXXRuntime/Mutex.h"

#include <cerrno>

#include "CXXRuntime/Assert.h"

namespace CXX {
namespace system {

mutex::mutex() {
  int err = pthread_mutex_init(&mutex_, nullptr);
  CXX_ASSERT(err == 0, "pthread_mutex_init failed");
}

mutex::~mutex() { pthread_mutex_destroy(&mutex_); }

void mutex::lock() {
  int err = pthread_mutex_lock(&mutex_);
  CXX_ASSERT(err == 0, "pthread_mutex_lock failed");
}

void mutex::unlock() {
  int err = pthread_mutex_unlock(&mutex_);
  CXX_ASSERT(err == 0, "pthread_mutex_unlock failed");
}

bool mutex::try_lock() {
  int err = pthread_mutex_trylock(&mutex_);
  // EBUSY is the normal answer for a held mutex, so it must not assert.
  CXX_ASSERT(err == 0 || err == EBUSY, "pthread_mutex_trylock failed");
  return err == 0;
}

}  // namespace system
}  // namespace CXX
