#include "agent/macos/CFTimer.h"

#include "platform/RunLoop.h"

CXX_DEFINE_CLASS(Brevak::macos, CFTimer, Brevak::Timer);

namespace Brevak::macos {

bool CFTimer::Start() {
  if (timer_ != 0) return false;
  double delay = fireDate_ - Now();
  if (delay < 0) delay = 0;
  // The loop holds no reference: Stop(), run by deallocation at the latest,
  // removes the timer before the object goes.
  timer_ = platform::RunLoop::Current().AddTimer(delay, interval_ > 0 ? interval_ : 0, [this] { Fire(); });
  return timer_ != 0;
}

void CFTimer::Stop() {
  if (timer_ == 0) return;
  platform::RunLoop& loop = platform::RunLoop::Current();
  if (loop.HasTimer(timer_)) loop.RemoveTimer(timer_);
  timer_ = 0;
}

}  // namespace Brevak::macos
