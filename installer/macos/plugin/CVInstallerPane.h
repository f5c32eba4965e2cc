#pragma once
// Base of the plug-in's panes: reaches the settings of its section.

#include "CVSupportSection.h"
#include "InstallerPane.h"

class CVInstallerPane : public installer::InstallerPane {
 public:
  using installer::InstallerPane::InstallerPane;

  // The section's shared settings (see CVSupportSection::sharedSettings).
  CVSettings& sharedSettings() { return static_cast<CVSupportSection*>(section())->sharedSettings(); }
};
