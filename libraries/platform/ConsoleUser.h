#pragma once
// The user at the console: the user of the active session of seat0, as the
// login manager (systemd-logind) records it under /run/systemd/seats.
//
// When a greeter session is active (the login screen), the user is
// "loginwindow", the name the product's code knows for the login screen.
// Thread-safe except for ConsoleUserMonitor, which belongs to one thread.

#include <memory>
#include <optional>
#include <string>

namespace platform {

// The console user's short name; nothing when nobody is at the console, the
// user has no entry in the password database, or there is no login manager.
std::optional<std::string> ConsoleUserName();

// Tells when the console user may have changed. Watch fd() for reading (a
// run-loop source) and call Flush() when it is readable, then read
// ConsoleUserName() again. Before the login manager has made
// /run/systemd/seats, the monitor waits for that folder to appear (nobody
// is at the console meanwhile) and then follows the seats; fd() stays the
// same throughout.
class ConsoleUserMonitor {
 public:
  // Nothing only when the system gives no descriptors to watch with.
  static std::unique_ptr<ConsoleUserMonitor> Create();
  ~ConsoleUserMonitor();
  ConsoleUserMonitor(const ConsoleUserMonitor&) = delete;
  ConsoleUserMonitor& operator=(const ConsoleUserMonitor&) = delete;

  int fd() const;
  void Flush();

 private:
  struct Impl;
  explicit ConsoleUserMonitor(Impl* impl) : impl_(impl) {}
  Impl* impl_;
};

}  // namespace platform
