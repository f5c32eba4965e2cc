#pragma once
// A modal alert as a plug-in asks the Installer to show it. The host runs
// it and answers the index of the button that dismissed it.

#include <string>
#include <vector>

namespace installer {

enum class AlertStyle { kWarning, kInformational, kCritical };

struct Alert {
  std::string messageText;      // the alert's title line
  std::string informativeText;  // the longer text below it
  std::vector<std::string> buttons;  // left to right; the first is the default
  AlertStyle style = AlertStyle::kWarning;
  // The icon shown: the Installer application's icon (which a plug-in may
  // have replaced, see Installer::SetApplicationIcon).
  std::string iconPath;
};

}  // namespace installer
