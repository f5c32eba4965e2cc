#pragma once
// What the Installer knows about the installation of its package.

namespace installer {

struct InstallerState {
  bool installStarted = false;    // the install phase began
  bool installSucceeded = false;  // and ended successfully
};

}  // namespace installer
