#pragma once
// The run-loop form of Brevak::Timer: a timer of the current thread's
// platform::RunLoop, present only while the timer is started.

#include <cstdint>

#include "agent/Timer.h"

namespace Brevak::macos {

class CFTimer : public Brevak::Timer {
  CXX_DECLARE_CLASS(CFTimer, Brevak::Timer);

 public:
  // False when already started.
  bool Start() override;
  void Stop() override;
  bool IsStarted() const { return timer_ != 0; }

 private:
  uint64_t timer_;  // the run loop's timer id, 0 while stopped
};

}  // namespace Brevak::macos
