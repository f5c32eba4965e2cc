#pragma once
// The pane where the parent chooses the protection level. Leaving it
// forward writes the install settings file that the package scripts read;
// the parents' password reaches the installation only through that file,
// so when it cannot be written an alert keeps the user on the pane.

#include <cstdint>

#include "CVInstallerPane.h"

class CVSettingsPane : public CVInstallerPane {
 public:
  using CVInstallerPane::CVInstallerPane;

  int32_t level() const { return level_; }
  void setLevel(int32_t level) { level_ = level; }

  std::string title() override;
  bool shouldExitPane(installer::InstallerDirection direction) override;
  // "level": decimal text of a 32-bit signed integer.
  bool SetValueForKey(const std::string& key, const std::optional<std::string>& value) override;

  // Writes "/tmp/corvista-install" from the shared settings (see
  // CVWriteInstallSettingsFile). False, logged, when it cannot be written.
  bool WriteInstallSettings();

 private:
  int32_t level_ = 1;
};
