#pragma once
// Base of the plug-in's panes: reaches the settings of its section.

#include "CVSupportSection.h"
#include "InstallerPane.h"

class CVInstallerPane : public installer::InstallerPane {
 public:
  using installer::InstallerPane::InstallerPane;

  // The section's shared settings (see CVSupportSection::sharedSettings).
  CVSettings& sharedSettings() { return static_cast<CVSupportSection*>(section())->sharedSettings(); }

 protected:
  // Runs the modal alert that keeps the user on a pane: the localized texts
  // of the two keys (the second used as a format without arguments), one OK
  // button, critical style and the Installer's icon.
  void ShowCriticalAlert(const char* messageKey, const char* informativeKey);
};
