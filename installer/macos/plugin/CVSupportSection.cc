/*
 * Ties the plug-in to the run of the Installer. didLoadMainNib registers willTerminate for the
 * quit notification, title stops the run when the product is already there, and willTerminate
 * either launches the application or takes stored settings back. The panes' shared settings live
 * in this object and go with it.
 */
#include "CVSupportSection.h"

#include <sys/stat.h>
#include <unistd.h>

#include "CVWorkspace.h"
#include "platform/FileManager.h"
#include "platform/Preferences.h"

using installer::Alert;
using installer::AlertStyle;

CVSupportSection::~CVSupportSection() {
  // The registered callback captures this, so it must not outlive the section. observing_ is false
  // when didLoadMainNib never ran and there is nothing to remove.
  if (observing_) installer()->notificationCenter().RemoveObserver(this);
}

CVSettings& CVSupportSection::sharedSettings() {
  if (!settings_) settings_ = std::make_unique<CVSettings>();
  return *settings_;
}

void CVSupportSection::didLoadMainNib() {
  installer()->notificationCenter().AddObserver(this, installer::kApplicationWillTerminateNotification,
                                                [this] { willTerminate(); });
  observing_ = true;
}

bool CVSupportSection::IsProductInstalled() {
  struct stat st;
  if (stat(kCVInstallFolder, &st) != 0) return false;
  return platform::Preferences::CopyValue(kCVMarkerKey, kCVMarkerDomain) != nullptr;
}

std::string CVSupportSection::title() {
  const std::string none;
  if (IsProductInstalled()) {
    Alert alert;
    alert.messageText = bundle().LocalizedString("ALERT_ALREADY_INSTALLED", &none);
    alert.informativeText =
        installer::FormatWithoutArguments(bundle().LocalizedString("ALERT_ALREADY_INSTALLED_MSG", &none));
    alert.buttons = {bundle().LocalizedString("Quit", &none)};
    alert.style = AlertStyle::kWarning;
    alert.iconPath = installer()->applicationIconPath();
    installer()->RunModalAlert(alert);
    installer()->Terminate();
  }
  if (auto icon = bundle().ImageResource("install")) installer()->SetApplicationIcon(*icon);
  return InstallerSection::title();
}

void CVSupportSection::willTerminate() {
  using platform::Preferences;
  struct stat st;
  const installer::InstallerState& state = installer()->state();
  // All three conditions are needed: a reported success without the application on disk goes on to
  // the cleanup below.
  if (stat(kCVApplicationPath, &st) == 0 && state.installStarted && state.installSucceeded) {
    if (auto url = CVFileURLForFolder(kCVApplicationPath)) {
      CVOpenApplication(kCVApplicationPath);
      platform::RevealInFileManager(*url);
    }
    unlink(kCVInstallSettingsPath);
    return;
  }
  unlink(kCVInstallSettingsPath);
  // An earlier installation keeps all its settings.
  if (stat(kCVInstallFolder, &st) == 0) return;

  // A null value removes the key. Only the keys named here go; other entries of the two domains
  // stay.
  Preferences::SetValue(kCVMarkerKey, nullptr, kCVMarkerDomain);
  Preferences::Synchronize(kCVMarkerDomain);
  for (const char* key : {"admdp", "admdpc", "ask", "ans", "ansc", "security"}) {
    Preferences::SetValue(key, nullptr, kCVSettingsDomain);
  }
  Preferences::Synchronize(kCVSettingsDomain);
}
