/*
 * Holds the state and firing logic common to timers, while scheduling is left to the subclass's
 * Start and Stop.
 */
#include "agent/Timer.h"

#include "agent/macos/CFTimer.h"
#include "platform/RunLoop.h"

CXX_DEFINE_ABSTRACT_CLASS(Brevak, Timer, CXX::Object);

namespace Brevak {

Timer* Timer::WithCallback(Callback callback, CXX::Object* context, double fireDate, double interval) {
  return CXX::Create<macos::CFTimer>(
      [&](macos::CFTimer* self) { self->InitWithCallback(callback, context, fireDate, interval); });
}

void Timer::InitWithCallback(Callback callback, CXX::Object* context, double fireDate, double interval) {
  callback_ = callback;
  fireDate_ = fireDate;
  interval_ = interval;
  // Retaining before releasing keeps the object alive if the same context is set again.
  if (context) context->Retain();
  if (context_) context_->Release();
  context_ = context;
}

void Timer::Dealloc() {
  Stop();
  if (context_) context_->Release();
  context_ = nullptr;
  CXX::Object::Dealloc();
}

bool Timer::Start() { return true; }

void Timer::Stop() {}

double Timer::Now() { return platform::RunLoop::Now(); }

void Timer::Fire() {
  auto self = CXX::Ref<Timer>::Retaining(this);
  // Stopping before the callback lets the callback start the timer again without that start being
  // cancelled afterwards.
  if (interval_ <= 0) Stop();
  if (callback_) callback_(this, context_);
}

}  // namespace Brevak
