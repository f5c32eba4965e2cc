#pragma once
// A timer on the current thread's run loop that calls a function with
// itself and a context object. Abstract: Timer::WithCallback makes the
// run-loop form (macos::CFTimer). Times are seconds on the run loop's
// clock (Timer::Now()). Not thread-safe: use it on the loop's thread.

#include "CXXRuntime/CXXBase"

namespace Brevak {

class Timer : public CXX::Object {
  CXX_DECLARE_CLASS(Timer, CXX::Object);

 public:
  using Callback = void (*)(Timer* timer, CXX::Object* context);

  // A stopped timer that will first fire at fireDate, then every interval
  // seconds (interval 0 or less: once). context is retained.
  static Timer* WithCallback(Callback callback, CXX::Object* context, double fireDate, double interval);
  void InitWithCallback(Callback callback, CXX::Object* context, double fireDate, double interval);
  // Stops the timer and releases the context.
  void Dealloc() override;

  // The base versions: true / nothing.
  virtual bool Start();
  virtual void Stop();

  static double Now();

  double FireDate() const { return fireDate_; }
  double Interval() const { return interval_; }

 protected:
  // The firing: a one-shot timer stops first; then the callback runs. The
  // timer stays alive for the call even when the callback releases it.
  void Fire();

  double fireDate_;
  double interval_;
  Callback callback_;
  CXX::Object* context_;
};

}  // namespace Brevak
