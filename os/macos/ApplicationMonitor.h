#pragma once
// Watches which applications start in users' sessions and asks a delegate
// about each one. A monitor lives on one thread's run loop (the message
// queue's thread): start(), stop() and every delegate call happen there.

#include <string>

namespace brevak {

class ApplicationMonitor {
 public:
  // Receives the monitor's questions and reports, on the monitor's thread.
  class Delegate {
   public:
    virtual ~Delegate() = default;
    // Whether the process pid, running the application bundleIdentifier for
    // the user userName, may go on. A refused process is sent SIGTERM.
    virtual bool shouldStartApplication(int pid, const std::u16string& bundleIdentifier,
                                        const char* userName) const = 0;
    virtual void didStartApplication(int pid, const std::u16string& bundleIdentifier,
                                     const char* userName) const = 0;
    virtual void didStopApplication(int pid) const = 0;
  };

  virtual ~ApplicationMonitor() = default;
  // Installs the poll timer on the calling thread's run loop; the first poll
  // is at once. Starting a running monitor does nothing.
  virtual void start() = 0;
  // Removes the timer and forgets every process, without reports.
  virtual void stop() = 0;
};

}  // namespace brevak
