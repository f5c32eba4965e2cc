#pragma once
// Base class of a pane of a plug-in's section. The host calls the entry and
// exit operations as the user moves with Continue and Go Back, and sets the
// pane's properties the way the pane's controls would (SetValueForKey).
// Main thread only.

#include <optional>
#include <string>

#include "InstallerSection.h"

namespace installer {

// Direction of a move between panes: forward is 0, any other value backward.
using InstallerDirection = int;
inline constexpr InstallerDirection kDirectionForward = 0;
inline constexpr InstallerDirection kDirectionBackward = 1;

class InstallerPane {
 public:
  explicit InstallerPane(InstallerSection* section) : section_(section) {}
  virtual ~InstallerPane() = default;

  InstallerSection* section() const { return section_; }

  virtual std::string title() { return std::string(); }
  virtual void willEnterPane(InstallerDirection) {}
  virtual void didEnterPane(InstallerDirection) {}
  // Whether the user may leave the pane in that direction.
  virtual bool shouldExitPane(InstallerDirection) { return true; }
  virtual void willExitPane(InstallerDirection) {}
  virtual void didExitPane(InstallerDirection) {}

  // The Continue button.
  bool nextEnabled() const { return nextEnabled_; }
  void setNextEnabled(bool enabled) { nextEnabled_ = enabled; }

  // What a bound control does when the user edits it: sets the named
  // property from text (nothing = the control holds no value). False when
  // the pane has no such property or the text does not fit it.
  virtual bool SetValueForKey(const std::string& /*key*/, const std::optional<std::string>& /*value*/) {
    return false;
  }

 private:
  InstallerSection* section_;
  bool nextEnabled_ = true;
};

}  // namespace installer
