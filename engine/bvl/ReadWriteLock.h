#pragma once
// A read-write lock for data that is read very often from many threads and
// replaced rarely: readers run concurrently, a writer runs alone, and a
// waiting writer holds back new readers so that it is not starved.
//
// A shared reader count would make every check on every core write the
// same cache line; here readers count themselves in one of several padded
// slots (a thread keeps its slot), and the writer waits until all slots are
// empty. Not recursive: a thread that holds the read lock must not ask for
// it again while a writer may be waiting. Thread-safe.

#include <atomic>
#include <cstdint>
#include <mutex>

namespace bvl {

class ReadWriteLock {
 public:
  ReadWriteLock() = default;
  ReadWriteLock(const ReadWriteLock&) = delete;
  ReadWriteLock& operator=(const ReadWriteLock&) = delete;

  // Returns the slot to hand back to ReadUnlock.
  unsigned ReadLock();
  void ReadUnlock(unsigned slot);
  void WriteLock();
  void WriteUnlock();

  class ReadGuard {
   public:
    explicit ReadGuard(ReadWriteLock& lock) : lock_(lock), slot_(lock.ReadLock()) {}
    ~ReadGuard() { lock_.ReadUnlock(slot_); }
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;

   private:
    ReadWriteLock& lock_;
    unsigned slot_;
  };

  class WriteGuard {
   public:
    explicit WriteGuard(ReadWriteLock& lock) : lock_(lock) { lock_.WriteLock(); }
    ~WriteGuard() { lock_.WriteUnlock(); }
    WriteGuard(const WriteGuard&) = delete;
    WriteGuard& operator=(const WriteGuard&) = delete;

   private:
    ReadWriteLock& lock_;
  };

 private:
  static constexpr unsigned kSlots = 64;
  struct alignas(64) Slot {
    std::atomic<uint32_t> readers{0};
  };

  Slot slots_[kSlots];
  // 1 while a writer waits or holds the lock; readers wait on it.
  alignas(64) std::atomic<uint32_t> writer_{0};
  // Orders writers among themselves.
  std::mutex writers_;
};

}  // namespace bvl
