#pragma once
// Test peers for the agent's notifications: a private session bus
// (dbus-daemon) and a stand-in notification service on it, owning
// org.freedesktop.Notifications and recording every call.

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bvtest {

// dbus-daemon --session on a private socket; stopped by the destructor.
class SessionBus {
 public:
  SessionBus();
  ~SessionBus();
  bool ok() const { return !address_.empty(); }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

struct NotifyCall {
  std::string app_name;
  uint32_t replaces_id = 0;
  std::string summary;
  std::string body;
  int32_t expire_timeout = 0;
  bool transient = false;
  bool suppress_sound = false;
  bool has_sound_hint = false;  // sound-file or sound-name
  uint32_t id = 0;              // the id answered
};

class NotificationServer {
 public:
  // persistence, body_markup: whether GetCapabilities lists "persistence"
  // and "body-markup"; no_capabilities: GetCapabilities answers an error.
  NotificationServer(const std::string& bus_address, bool persistence, bool body_markup = false,
                     bool no_capabilities = false);
  ~NotificationServer();
  bool ok() const { return ready_; }

  // Waits up to seconds for at least n Notify calls; returns all so far.
  std::vector<NotifyCall> WaitForCalls(size_t n, double seconds);
  // The user dismisses notification id (NotificationClosed, reason 2).
  void Dismiss(uint32_t id);

 private:
  void Loop();

  std::string address_;
  bool persistence_;
  bool body_markup_;
  bool no_capabilities_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ready_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<NotifyCall> calls_;
  std::vector<uint32_t> dismiss_;
  uint32_t next_id_ = 1;

  friend struct ServerAccess;
};

}  // namespace bvtest
