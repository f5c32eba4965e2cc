#pragma once
// The Installer application as its plug-ins see it. The host program
// implements it; sections and panes reach it through
// InstallerSection::installer(). Main thread only.

#include <string>

#include "Alert.h"
#include "InstallerState.h"
#include "NotificationCenter.h"

namespace installer {

class Installer {
 public:
  virtual ~Installer() = default;

  virtual const InstallerState& state() const = 0;
  virtual NotificationCenter& notificationCenter() = 0;
  // Shows alert modally; returns the index of the button pressed.
  virtual int RunModalAlert(const Alert& alert) = 0;
  // Asks the application to quit once the current call returns: the
  // will-terminate notification is posted, then the plug-in is unloaded.
  virtual void Terminate() = 0;
  // Replaces the application's icon with the image file at path.
  virtual void SetApplicationIcon(const std::string& path) = 0;
  virtual std::string applicationIconPath() const = 0;
};

}  // namespace installer
