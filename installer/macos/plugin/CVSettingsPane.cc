/*
 * Holds the protection level and, on a forward exit, adds it to the section's shared settings and
 * writes them all to the install settings file. The property list has two entries: the settings
 * domain as identifier, and a dictionary of string values. The user gets past the pane only when
 * the file was written.
 */
#include "CVSettingsPane.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "CVInstallSettingsFile.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"

std::string CVSettingsPane::title() { return section()->bundle().LocalizedString("SettingsPaneTitle"); }

bool CVSettingsPane::SetValueForKey(const std::string& key, const std::optional<std::string>& value) {
  if (key != "level" || !value || value->empty()) return false;
  errno = 0;
  char* end = nullptr;
  long parsed = strtol(value->c_str(), &end, 10);
  // The test of *end rejects trailing text such as "2x". The range test matters where long is
  // wider than 32 bits, as the cast below could otherwise change the number.
  if (errno != 0 || *end != '\0' || parsed < INT32_MIN || parsed > INT32_MAX) return false;
  setLevel(static_cast<int32_t>(parsed));
  return true;
}

bool CVSettingsPane::shouldExitPane(installer::InstallerDirection direction) {
  if (direction != installer::kDirectionForward) return true;
  // Stored before the write, so that the file carries the level just chosen.
  sharedSettings()["security"] = std::to_string(level_);
  if (WriteInstallSettings()) return true;
  ShowCriticalAlert("ALERT_SETTINGS_NOT_SAVED", "ALERT_SETTINGS_NOT_SAVED_MSG");
  return false;
}

bool CVSettingsPane::WriteInstallSettings() {
  platform::Plist values = platform::NewDict();
  for (const auto& [key, value] : sharedSettings()) {
    platform::DictSet(values.get(), key.c_str(), platform::NewString(value));
  }
  platform::Plist file = platform::NewDict();
  platform::DictSet(file.get(), "identifier", platform::NewString(kCVSettingsDomain));
  platform::DictSet(file.get(), "values", std::move(values));
  // The values hold the password and the answer as typed: owner only.
  std::string error;
  if (!CVWriteInstallSettingsFile(kCVInstallSettingsPath, platform::PlistToXml(file.get()), &error)) {
    platform::LogError("Cannot write the install settings: %s", error.c_str());
    return false;
  }
  return true;
}
