#pragma once
// The alert form of the notifier: one notification that never expires and
// stays until the user dismisses it. A delivery while it is on screen
// replaces its title and message in place; once the service reports it
// closed, the next delivery opens a new one.

#include <cstdint>

#include "agent/macos/CPUserNotification.h"

namespace Brevak::macos {

class CPCFUserNotification : public CPUserNotification {
  CXX_DECLARE_CLASS(CPCFUserNotification, CPUserNotification);

 public:
  void DeliverNotification(const std::string& title, const std::string* message) override;
  void Dealloc() override;

  bool IsShowing() const { return showing_; }
  uint32_t NotificationId() const { return notification_; }

 private:
  void AlertClosed(uint32_t id);

  bool showing_;
  uint32_t notification_;  // the service's id of the alert on screen
};

}  // namespace Brevak::macos
