#include "agent/macos/CPCFUserNotification.h"

#include "platform/Notifications.h"

CXX_DEFINE_CLASS(Brevak::macos, CPCFUserNotification, Brevak::macos::CPUserNotification);

namespace Brevak::macos {

void CPCFUserNotification::DeliverNotification(const std::string& title, const std::string* message) {
  platform::NotificationClient* client = SharedClient();
  if (client == nullptr) return;
  platform::NotificationClient::Notification n;
  n.app_name = kApplicationName;
  n.summary = title;
  if (message) n.body = *message;
  n.expire_timeout = 0;  // stays until dismissed
  n.urgency = 1;
  n.replaces_id = showing_ ? notification_ : 0;
  // Set on every delivery: the shared client may be a new one after the
  // session bus was lost.
  client->SetClosedHandler([this](uint32_t id, uint32_t) { AlertClosed(id); });
  std::optional<uint32_t> id = client->Notify(n);
  if (!id) return;  // nothing shown (or the old alert stays as it was)
  showing_ = true;
  notification_ = *id;
}

void CPCFUserNotification::AlertClosed(uint32_t id) {
  if (showing_ && id == notification_) {
    showing_ = false;
    notification_ = 0;
  }
}

void CPCFUserNotification::Dealloc() {
  if (platform::NotificationClient* client = ExistingClient()) client->SetClosedHandler(nullptr);
  showing_ = false;
  notification_ = 0;
  CPUserNotification::Dealloc();
}

}  // namespace Brevak::macos
