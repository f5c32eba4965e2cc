#include "bvl/ReadWriteLock.h"

#include <time.h>

namespace bvl {

namespace {
std::atomic<unsigned> sNextSlot{0};
thread_local unsigned tSlot = ~0u;
}  // namespace

unsigned ReadWriteLock::ReadLock() {
  unsigned slot = tSlot;
  if (slot == ~0u) slot = tSlot = sNextSlot.fetch_add(1, std::memory_order_relaxed) % kSlots;
  std::atomic<uint32_t>& readers = slots_[slot].readers;
  for (;;) {
    // Count ourselves first, then look for a writer: together with the
    // writer's order (flag first, then the counts) one of the two always
    // sees the other.
    readers.fetch_add(1, std::memory_order_seq_cst);
    if (writer_.load(std::memory_order_seq_cst) == 0) return slot;
    readers.fetch_sub(1, std::memory_order_seq_cst);
    while (writer_.load(std::memory_order_acquire) != 0) writer_.wait(1, std::memory_order_acquire);
  }
}

void ReadWriteLock::ReadUnlock(unsigned slot) { slots_[slot].readers.fetch_sub(1, std::memory_order_seq_cst); }

void ReadWriteLock::WriteLock() {
  writers_.lock();
  writer_.store(1, std::memory_order_seq_cst);
  // Writers are rare (a list swap); polling the counts keeps the readers'
  // path free of any wake-up work.
  for (Slot& slot : slots_) {
    unsigned spins = 0;
    while (slot.readers.load(std::memory_order_seq_cst) != 0) {
      if (++spins < 100) continue;
      struct timespec pause = {0, 20000};
      nanosleep(&pause, nullptr);
    }
  }
}

void ReadWriteLock::WriteUnlock() {
  writer_.store(0, std::memory_order_seq_cst);
  writer_.notify_all();
  writers_.unlock();
}

}  // namespace bvl
