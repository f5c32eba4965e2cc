#pragma once
// A throw-away system for the uninstaller's tests. The test programs run
// inside the repository's sandbox (a private mount namespace over a copy of
// "/"); their main additionally enters a private process namespace, so the
// process list holds only the tests' own processes.
//
// Each test gets fresh, empty /Library, /Applications and /usr/local
// (tmpfs), recording stand-ins at "/bin/launchctl" and "/usr/bin/sudo" that
// append their arguments to a file and exit with a chosen status, and may
// start "loginwindow" processes as any user.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace uninstaller_test {

// Set by the test main when the private process namespace could be made.
extern bool gOwnProcessNamespace;

class SandboxTest : public ::testing::Test {
 public:
  // Where the stand-ins record; writable by every user.
  static constexpr const char* kRecordFolder = "/tmp/bvremove-record";

 protected:

  void SetUp() override;
  void TearDown() override;

  // Skips the current test unless login-window processes are seen only from
  // this test.
  bool RequireOwnProcessNamespace();

  // One recorded call: program name ("launchctl", "sudo") then arguments.
  using Call = std::vector<std::string>;
  static std::vector<Call> RecordedCalls();
  // The real user ids the stand-ins ran with, one per call.
  static std::vector<std::string> RecordedRealUids();
  // Exit status of the launchctl stand-in from now on.
  static void SetLaunchctlStatus(int status);
  static void RemoveLaunchctl();

  // Starts a process whose command name is "loginwindow", running as uid.
  pid_t StartLoginWindow(uid_t uid);

  // Files.
  static void WriteFile(const std::string& path, const std::string& text, mode_t mode = 0644);
  static std::string ReadFile(const std::string& path);
  static bool Exists(const std::string& path);  // lstat
  static void MakeFolder(const std::string& path);
  // Mounts path read-only on itself, so that nothing in it can be removed.
  void MakeReadOnly(const std::string& path);

  // The whole installation as the installer and the service leave it.
  static void InstallProduct();
  // The pieces of it.
  static void InstallLaunchdJobs(bool daemon, bool agent);
  static void InstallApplication();
  static void InstallNetworkPreferences();
  static void InstallOperaFiles(bool withBackups);
  static void InstallBrowser(const std::string& folder, bool customJs, bool lockedPrefs,
                             bool parentalJs, bool parentalCfg);
  static void InstallPreferences(const std::string& browsersXml);
  static void InstallSupportAndInstallFolders();

  // Accounts added to the sandbox's password and group databases: a member
  // of each administrators' group ("admin" as the primary group) and a user
  // in none of them.
  static constexpr uid_t kSudoMember = 2101;
  static constexpr uid_t kWheelMember = 2102;
  static constexpr uid_t kAdminByPrimaryGroup = 2103;
  static constexpr uid_t kOrdinaryUser = 2104;
  static void AddAccounts();

  // The browser folders of the full installation.
  static constexpr const char* kFirefox = "/Applications/Firefox.app/Contents/MacOS";
  static constexpr const char* kSeaMonkey = "/Applications/SeaMonkey.app/Contents/MacOS";

  // The Proxies entity of a service in the network preferences, as XML of
  // its sorted keys (empty when missing).
  static std::vector<std::string> ProxyKeys(const std::string& service);

 private:
  std::vector<std::string> mounts_;
  std::vector<pid_t> children_;
};

}  // namespace uninstaller_test
