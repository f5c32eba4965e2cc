#pragma once
// Desktop notifications: a client of the notification service
// (org.freedesktop.Notifications) on the user's session bus, through sd-bus.
//
// Calls are synchronous with a short timeout. The bus connection is watched
// on the run loop of the thread that created the client, so that
// NotificationClosed signals reach the closed handler there. Not
// thread-safe: use a client on the thread that made it.
//
// A session bus accepts only its own user; a missing notification service
// makes the calls fail (logged), never crash.

#include <sys/types.h>
#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>


namespace platform {

class NotificationClient {
 public:
  // One notification as the service takes it.
  struct Notification {
    std::string app_name;
    uint32_t replaces_id = 0;  // 0: a new notification; else updated in place
    std::string summary;
    std::string body;  // plain text: escaped for a service that reads markup in bodies
    int32_t expire_timeout = -1;  // milliseconds; 0 never expires; -1 the service's choice
    bool transient = false;       // not kept in the service's list once shown
    bool suppress_sound = false;
    uint8_t urgency = 1;  // 0 low, 1 normal, 2 critical
  };
  using ClosedHandler = std::function<void(uint32_t id, uint32_t reason)>;

  // Connects to the session bus ($DBUS_SESSION_BUS_ADDRESS, else the user's
  // runtime folder); null when there is none.
  static std::unique_ptr<NotificationClient> Connect();
  ~NotificationClient();
  NotificationClient(const NotificationClient&) = delete;
  NotificationClient& operator=(const NotificationClient&) = delete;

  // False once the bus connection broke; make a new client then.
  bool IsConnected() const;

  // The service's capabilities (e.g. "body", "persistence"); nothing when
  // the service cannot be reached.
  std::optional<std::vector<std::string>> Capabilities();
  // Shows (or, with replaces_id, updates) a notification; its id, or
  // nothing on failure. A service that announces "body-markup" renders
  // '&' and tags in bodies, so for it the body's & < > are sent as
  // entities; when the capabilities cannot be read the body goes as it is.
  std::optional<uint32_t> Notify(const Notification& notification);
  bool CloseNotification(uint32_t id);

  // Called on the client's run loop for every NotificationClosed signal.
  void SetClosedHandler(ClosedHandler handler);

 private:
  NotificationClient() = default;
  bool Call(sd_bus_message* request, sd_bus_message** reply, const char* what);
  void Watch();
  void Process();
  void ScheduleProcess();
  static int OnClosed(sd_bus_message* m, void* userdata, sd_bus_error* error);
  bool HasCapability(const std::string& capability);

  sd_bus* bus_ = nullptr;
  sd_bus_slot* closed_slot_ = nullptr;
  uint64_t source_ = 0;
  bool broken_ = false;
  ClosedHandler closed_handler_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace platform
