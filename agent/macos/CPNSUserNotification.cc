#include "agent/macos/CPNSUserNotification.h"

#include "platform/Notifications.h"

CXX_DEFINE_CLASS(Brevak::macos, CPNSUserNotification, Brevak::macos::CPUserNotification);

namespace Brevak::macos {

void CPNSUserNotification::DeliverNotification(const std::string& title, const std::string* message) {
  platform::NotificationClient* client = SharedClient();
  if (client == nullptr) return;
  platform::NotificationClient::Notification n;
  n.app_name = kApplicationName;
  n.summary = title;
  if (message) n.body = *message;
  n.transient = true;  // removed from the list as soon as it is delivered
  n.suppress_sound = true;
  n.expire_timeout = -1;
  client->Notify(n);  // failures are logged by the client
}

}  // namespace Brevak::macos
