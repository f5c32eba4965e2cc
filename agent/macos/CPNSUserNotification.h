#pragma once
// The notification-centre form of the notifier: each delivery posts a new
// notification without sound, marked transient so that the service shows
// it as it arrives and keeps nothing of it in its notification list.

#include "agent/macos/CPUserNotification.h"

namespace Brevak::macos {

class CPNSUserNotification : public CPUserNotification {
  CXX_DECLARE_CLASS(CPNSUserNotification, CPUserNotification);

 public:
  void DeliverNotification(const std::string& title, const std::string* message) override;
};

}  // namespace Brevak::macos
