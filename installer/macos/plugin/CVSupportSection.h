#pragma once
// The plug-in's section in the Installer. It owns the settings that its
// panes gather, refuses to run when the product is already installed, and
// acts when the Installer quits: after a successful installation it opens
// the application and shows it in the file manager; after a cancelled or
// failed first installation it removes the settings the package may have
// stored. In every case it deletes the install settings file.
// Main thread only.

#include <map>
#include <memory>
#include <string>

#include "InstallerSection.h"

using CVSettings = std::map<std::string, std::string>;

// Fixed locations of the product on this machine.
inline constexpr const char kCVApplicationPath[] = "/Applications/ParentalControl.localized/Corvista.app";
inline constexpr const char kCVInstallFolder[] = "/usr/local/corvista/";
inline constexpr const char kCVInstallSettingsPath[] = "/tmp/corvista-install";
inline constexpr const char kCVSettingsDomain[] = "com.brevak.control";
inline constexpr const char kCVMarkerDomain[] = "com.tarnovelle.corvista";
inline constexpr const char kCVMarkerKey[] = "AdminPassword";

class CVSupportSection : public installer::InstallerSection {
 public:
  CVSupportSection() = default;
  ~CVSupportSection() override;

  // The settings shared by the section's panes, created empty on first use.
  CVSettings& sharedSettings();

  void didLoadMainNib() override;
  // Quits the Installer (after an alert) when the product is installed
  // already, and puts the install icon on the Installer.
  std::string title() override;
  // When the Installer quits.
  void willTerminate();

  // The product counts as installed when the install folder exists and the
  // marker preference is set.
  static bool IsProductInstalled();

 private:
  std::unique_ptr<CVSettings> settings_;
  bool observing_ = false;
};
