#pragma once
// The removal procedure of the uninstaller: a fixed sequence of steps that
// takes the product off the computer. Each step reports its problems only
// to the system log and never stops the ones after it. Single-threaded; one
// object runs the procedure once.
//
// The steps need root. A program started with administrator rights runs
// with effective user id 0 while its real user id is that of the user who
// started it; TakeRootRights makes the real user id 0 as well (launchctl and
// sudo look at it), and RestoreStartingUser goes back to the starting user at
// the end. Anyone can start a set-user-id program, so such a start counts
// as one with administrator rights only when the real user belongs to one
// of the administrators' groups; for anyone else nothing is done at all.
// Started by a user without those rights, the program takes none: the
// steps run with that user's rights and those that need root fail quietly.

#include <sys/types.h>

#include <string>
#include <vector>

class CVUninstaller {
 public:
  // Fixed places of the product.
  static constexpr const char* kDaemonPlist = "/Library/LaunchDaemons/com.brevak.control.service.plist";
  static constexpr const char* kAgentPlist = "/Library/LaunchAgents/com.brevak.control.agent.plist";
  static constexpr const char* kApplicationIdentifier = "com.brevak.parental-control";
  static constexpr const char* kApplicationFolder = "/Applications/ParentalControl.localized";
  static constexpr const char* kSettingsDomain = "com.brevak.control";
  static constexpr const char* kBrowsersKey = "browsers";
  static constexpr const char* kPasswordDomain = "com.tarnovelle.corvista";
  static constexpr const char* kPasswordKey = "AdminPassword";
  static constexpr const char* kSupportFolderName = "net.brevak.corvista";
  static constexpr const char* kInstallParent = "/usr/local";
  static constexpr const char* kInstallFolderName = "corvista";

  // The Opera preference files, in the order they are restored.
  static const std::vector<std::string>& OperaFiles();
  // The Application Support folders of the local domain.
  static std::vector<std::string> SupportFolders();

  // The groups whose members may remove the product with root's rights.
  static constexpr const char* kAdministratorGroups[] = {"sudo", "admin", "wheel"};

  // Runs every step in order, TakeRootRights first and RestoreStartingUser
  // last. False, with nothing done, when TakeRootRights refuses.
  bool Run();

  // Whether the user (primary group or membership) is in one of
  // kAdministratorGroups; false for a user without a password-database entry.
  static bool IsAdministrator(uid_t uid);

  // The steps, each usable on its own. TakeRootRights is false (with a log
  // line) when the program runs with effective user id 0 for a real user
  // who is not an administrator.
  bool TakeRootRights();
  void UnloadLaunchdJobs();
  void RemoveApplication();
  void RemoveApplicationFolder();
  void RemoveProxySettings();
  void RestoreOperaFiles();
  void RemoveMozillaFiles();
  void RemovePassword();
  void SynchronizeSettings();
  void RemovePreferenceFiles();
  void RemoveSupportFolders();
  void RemoveInstallFolder();
  void RestoreStartingUser();

 private:
  uid_t startingUid_ = 0;
};
