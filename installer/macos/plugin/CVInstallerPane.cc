/*
 * Turns two text keys into a critical modal alert; the section supplies both the bundle for the
 * lookups and the Installer that lends its icon and runs the alert, so the pane must belong to a
 * section.
 */
#include "CVInstallerPane.h"

#include "Alert.h"

void CVInstallerPane::ShowCriticalAlert(const char* messageKey, const char* informativeKey) {
  const installer::PluginBundle& bundle = section()->bundle();
  const std::string none;
  installer::Alert alert;
  alert.messageText = bundle.LocalizedString(messageKey, &none);
  alert.informativeText = installer::FormatWithoutArguments(bundle.LocalizedString(informativeKey, &none));
  alert.buttons = {bundle.LocalizedString("OK", &none)};
  alert.style = installer::AlertStyle::kCritical;
  alert.iconPath = section()->installer()->applicationIconPath();
  section()->installer()->RunModalAlert(alert);
}
