#pragma once
// A small stand-in for the Installer application: it loads a plug-in
// bundle, creates its sections and panes from the bundle's section
// description, and drives them through a script of user actions (see
// Script.h and README.md). Every event is printed on standard output;
// failed expectations and errors on standard error. Main thread only.

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Installer.h"
#include "InstallerPane.h"
#include "InstallerSection.h"
#include "PluginBundle.h"
#include "Script.h"

namespace installer {

class Host : public Installer {
 public:
  Host() = default;
  ~Host() override;

  // Loads the bundle and its sections, asks their titles and shows the
  // first pane (unless the plug-in asked to quit). False with *error set
  // when the bundle or its module cannot be loaded.
  bool Load(const std::string& path, std::string* error);
  // Runs the steps; quits at the end if the script did not. False with
  // *error set at the first failed step or expectation.
  bool Run(const std::vector<ScriptStep>& steps, std::string* error);

  // Installer
  const InstallerState& state() const override { return state_; }
  NotificationCenter& notificationCenter() override { return center_; }
  int RunModalAlert(const Alert& alert) override;
  void Terminate() override;
  void SetApplicationIcon(const std::string& path) override;
  std::string applicationIconPath() const override { return iconPath_; }

 private:
  struct PaneEntry {
    std::string className;
    InstallerPane* pane;
  };

  bool Step(const ScriptStep& step, std::string* error);
  // One move of Continue (forward) or Go Back; *moved false when the pane
  // kept the user.
  bool Move(InstallerDirection direction, bool* moved, std::string* error);
  void Enter(InstallerDirection direction);
  void Quit();
  std::string PositionName() const;
  std::optional<int> PaneIndex(const std::string& name) const;

  std::optional<PluginBundle> bundle_;
  void* module_ = nullptr;
  std::vector<std::unique_ptr<InstallerSection>> sections_;
  std::vector<std::unique_ptr<InstallerPane>> ownedPanes_;
  std::vector<PaneEntry> panes_;
  int position_ = -1;  // -1 before the plug-in's panes, panes_.size() after them
  InstallerState state_;
  NotificationCenter center_;
  std::deque<Alert> alerts_;  // shown, not yet matched by expect-alert
  std::string iconPath_;
  bool terminateRequested_ = false;
  bool quit_ = false;
};

}  // namespace installer
