#pragma once
// Base class of a plug-in's section in the Installer: a group of panes
// shown one after the other. The host creates the section through the
// plug-in's entry point, attaches it to the Installer and its bundle, then
// calls didLoadMainNib and title. Main thread only.

#include <string>

#include "Installer.h"
#include "PluginBundle.h"

namespace installer {

class InstallerSection {
 public:
  virtual ~InstallerSection() = default;

  // Called by the host before any other call.
  void Attach(Installer* installer, const PluginBundle* bundle, std::string titleKey) {
    installer_ = installer;
    bundle_ = bundle;
    titleKey_ = std::move(titleKey);
  }

  Installer* installer() const { return installer_; }
  const PluginBundle& bundle() const { return *bundle_; }

  // After the section's interface is loaded and its panes exist.
  virtual void didLoadMainNib() {}
  // The section's title in the Installer's sidebar: the localized text of
  // the title key that the section description gives.
  virtual std::string title() { return titleKey_.empty() ? std::string() : bundle_->LocalizedString(titleKey_); }

 private:
  Installer* installer_ = nullptr;
  const PluginBundle* bundle_ = nullptr;
  std::string titleKey_;
};

}  // namespace installer
