// The module's entry points: the classes the section description names.

#include <cstring>

#include "CVPasswordPane.h"
#include "CVSettingsPane.h"
#include "CVSupportSection.h"
#include "PluginInterface.h"

extern "C" __attribute__((visibility("default"))) installer::InstallerSection* BVInstallerPluginCreateSection(
    const char* className) {
  if (className && strcmp(className, "CVSupportSection") == 0) return new CVSupportSection;
  return nullptr;
}

extern "C" __attribute__((visibility("default"))) installer::InstallerPane* BVInstallerPluginCreatePane(
    const char* className, installer::InstallerSection* section) {
  // Our panes belong to our own section only.
  auto* support = dynamic_cast<CVSupportSection*>(section);
  if (!className || !support) return nullptr;
  if (strcmp(className, "CVSettingsPane") == 0) return new CVSettingsPane(support);
  if (strcmp(className, "CVPasswordPane") == 0) return new CVPasswordPane(support);
  return nullptr;
}
