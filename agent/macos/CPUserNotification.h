#pragma once
// The notifier: shows a title and an optional message to the session's
// user as a desktop notification. A small class cluster: allocating
// CPUserNotification itself yields one of two concrete forms, chosen by
// what the session's notification service offers:
//
//   CPNSUserNotification  a notification centre (the service keeps a list
//                         of notifications): posted as a transient, silent
//                         notification that never stays in the list
//   CPCFUserNotification  otherwise: one alert that stays until dismissed
//                         and is updated in place by later deliveries
//
// Allocating either subclass directly yields that subclass. All forms share
// one connection to the session bus. Single-threaded: use the notifier on
// the thread whose run loop it was created on.

#include <string>

#include "CXXRuntime/CXXBase"

namespace platform {
class NotificationClient;
}

namespace Brevak::macos {

class CPUserNotification : public CXX::Object {
  CXX_DECLARE_CLASS(CPUserNotification, CXX::Object);

 public:
  // Allocation plus Init() of the form that fits this session.
  static CPUserNotification* Create();

  // Shows title with message (null: the title alone). Abstract: the base
  // version throws RuntimeError "-DeliverNotification only defined for
  // abstract class. Define -[<class> DeliverNotification]!".
  virtual void DeliverNotification(const std::string& title, const std::string* message);

  // The application name the notifications carry.
  static constexpr const char* kApplicationName = "bvagent";

 protected:
  // The session bus client shared by all notifiers; connected on first use
  // and again after the bus was lost; null when there is no session bus.
  static platform::NotificationClient* SharedClient();
  // The shared client if one exists, without connecting.
  static platform::NotificationClient* ExistingClient();
  // Whether the session's notification service keeps a notification list.
  static bool HasNotificationCenter();
};

}  // namespace Brevak::macos
