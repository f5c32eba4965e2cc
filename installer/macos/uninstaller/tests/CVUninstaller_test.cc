// The removal steps run in-process, so that the system log lines can be
// seen through the log sink.

#include "CVUninstaller.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "UninstallSandbox.h"
#include "platform/Log.h"

namespace uninstaller_test {
namespace {

namespace fs = std::filesystem;

constexpr const char kDaemon[] = "/Library/LaunchDaemons/com.brevak.control.service.plist";
constexpr const char kAgent[] = "/Library/LaunchAgents/com.brevak.control.agent.plist";
// What is left of the twelve keys that ProxiesXml writes, once ExceptionsList and the six HTTP and
// HTTPS keys are gone. The list must stay sorted by name, because ProxyKeys sorts its answer
// before the two are compared.
const std::vector<std::string> kKeptProxyKeys = {"FTPPassive", "GopherEnable",
                                                 "ProxyAutoConfigEnable",
                                                 "ProxyAutoDiscoveryEnable", "SOCKSEnable"};

// Adds log capture to the sandbox. The sink holds a pointer to the fixture, so TearDown must take
// it out before the fixture goes away. An unexpected log level fails the test at once, and the
// line is still stored.
class CVUninstallerTest : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    platform::SetLogSink([this](platform::LogLevel level, const std::string& line) {
      EXPECT_EQ(level, platform::LogLevel::kError) << line;
      log_.push_back(line);
    });
  }
  void TearDown() override {
    platform::SetLogSink(nullptr);
    SandboxTest::TearDown();
  }

  static Call DaemonUnload() { return {"launchctl", "unload", kDaemon}; }
  static Call AgentUnload(pid_t pid, uid_t uid) {
    return {"launchctl", "bsexec", std::to_string(pid), "/usr/bin/sudo", "-u",
            "#" + std::to_string(uid), "/bin/launchctl", "unload", "-S", "Aqua", kAgent};
  }
  // The four flags say which product files should still be there. They form two pairs, custom.js
  // with locked.prefs and parentalcontrol.js with parentalcontrol.cfg; the second file of a pair
  // goes only if the first was found.
  static void ExpectBrowserFiles(const std::string& folder, bool customJs, bool lockedPrefs,
                                 bool parentalJs, bool parentalCfg) {
    EXPECT_EQ(Exists(folder + "/defaults/pref/custom.js"), customJs) << folder;
    EXPECT_EQ(Exists(folder + "/locked.prefs"), lockedPrefs) << folder;
    EXPECT_EQ(Exists(folder + "/defaults/pref/parentalcontrol.js"), parentalJs) << folder;
    EXPECT_EQ(Exists(folder + "/parentalcontrol.cfg"), parentalCfg) << folder;
    // The browser's own files stay.
    EXPECT_TRUE(Exists(folder + "/firefox")) << folder;
    EXPECT_TRUE(Exists(folder + "/defaults/pref/channel-prefs.js")) << folder;
  }

  std::vector<std::string> log_;
};

TEST_F(CVUninstallerTest, RemovesTheWholeInstallationAndASecondRunFindsNothing) {
  if (!RequireOwnProcessNamespace()) GTEST_SKIP() << "no private process namespace";
  InstallProduct();
  pid_t user501 = StartLoginWindow(501);
  StartLoginWindow(501);
  pid_t user502 = StartLoginWindow(502);

  CVUninstaller().Run();

  // Three login windows give two agent calls: the second window of user 501 adds none. The
  // daemon's unload has to come before the agents'.
  EXPECT_EQ(RecordedCalls(), (std::vector<Call>{DaemonUnload(), AgentUnload(user501, 501),
                                                AgentUnload(user502, 502)}));
  EXPECT_FALSE(Exists(kDaemon));
  EXPECT_FALSE(Exists(kAgent));
  EXPECT_FALSE(Exists("/Applications/ParentalControl.localized"));
  EXPECT_TRUE(Exists("/Applications/Other.app/Contents/Info.plist"));
  for (const char* service : {"SVC-A", "SVC-B"}) EXPECT_EQ(ProxyKeys(service), kKeptProxyKeys);
  EXPECT_TRUE(ProxyKeys("SVC-C").empty());
  for (const char* folder : {"/Library/Preferences/Opera", "/Library/Preferences/Opera Preferences"}) {
    // The backup's text names its own folder, so a backup restored into the wrong folder would
    // show.
    EXPECT_EQ(ReadFile(std::string(folder) + "/operaprefs_fixed.ini"), std::string("backup of ") + folder);
    EXPECT_FALSE(Exists(std::string(folder) + "/operaprefs_fixed.ini.save"));
  }
  ExpectBrowserFiles(kFirefox, false, false, false, false);
  ExpectBrowserFiles(kSeaMonkey, false, true, false, false);  // no custom.js: locked.prefs stays
  EXPECT_FALSE(Exists("/Library/Preferences/com.brevak.control.plist"));
  EXPECT_FALSE(Exists("/Library/Preferences/com.tarnovelle.corvista.plist"));
  EXPECT_FALSE(Exists("/Library/Application Support/net.brevak.corvista"));
  EXPECT_TRUE(Exists("/Library/Application Support/Other/keep"));  // linked from the install folder
  EXPECT_FALSE(Exists("/usr/local/corvista"));
  EXPECT_TRUE(Exists("/usr/local/bin/keep"));
  EXPECT_EQ(log_, std::vector<std::string>{});

  // The second run must leave the network preferences byte for byte as they are, so the text is
  // kept for comparison. The call record is emptied too, or the first run's three calls would
  // still be in it.
  std::string networkBefore = ReadFile("/Library/Preferences/SystemConfiguration/preferences.plist");
  WriteFile(std::string(kRecordFolder) + "/calls", "", 0666);
  CVUninstaller().Run();
  EXPECT_TRUE(RecordedCalls().empty());
  EXPECT_EQ(log_, std::vector<std::string>{});
  EXPECT_EQ(ReadFile("/Library/Preferences/SystemConfiguration/preferences.plist"), networkBefore);
  EXPECT_TRUE(Exists("/Applications/Other.app/Contents/Info.plist"));
  EXPECT_FALSE(Exists("/Library/Preferences/com.brevak.control.plist"));
}

// The daemon's plist decides whether launchd is dealt with at all: in the first row it is missing,
// so nothing is run and the agent's plist stays on disk. In the last row launchctl answers 7 to
// both calls, but only the daemon's status is logged, and both plists are deleted all the same.
TEST_F(CVUninstallerTest, LaunchdJobsDependOnTheDaemonPlist) {
  if (!RequireOwnProcessNamespace()) GTEST_SKIP() << "no private process namespace";
  pid_t user501 = StartLoginWindow(501);
  struct Case {
    const char* name;
    bool daemon, agent;
    int status;  // of launchctl, or -1 for a missing launchctl
    std::vector<Call> calls;
    std::vector<std::string> log;
    bool agentLeft;
  } cases[] = {
      {"no daemon plist", false, true, 0, {}, {}, true},
      {"no agent plist", true, false, 0, {DaemonUnload()}, {}, false},
      {"both", true, true, 0, {DaemonUnload(), AgentUnload(user501, 501)}, {}, false},
      {"failing launchctl", true, true, 7, {DaemonUnload(), AgentUnload(user501, 501)},
       {"launchctl unload service returned: 7"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first row leaves the agent's plist behind. InstallLaunchdJobs only adds files, so
    // without this cleaning the leftover would still be present in the second row, which needs it
    // missing.
    fs::remove_all("/Library/LaunchDaemons");
    fs::remove_all("/Library/LaunchAgents");
    InstallLaunchdJobs(c.daemon, c.agent);
    WriteFile(std::string(kRecordFolder) + "/calls", "", 0666);
    SetLaunchctlStatus(c.status);
    log_.clear();
    CVUninstaller().UnloadLaunchdJobs();
    EXPECT_EQ(RecordedCalls(), c.calls);
    EXPECT_EQ(log_, c.log);
    EXPECT_FALSE(Exists(kDaemon));
    EXPECT_EQ(Exists(kAgent), c.agentLeft);
  }
}

TEST_F(CVUninstallerTest, LaunchctlThatCannotStartIsLoggedAndThePlistsGoAnyway) {
  InstallLaunchdJobs(true, true);
  RemoveLaunchctl();
  CVUninstaller().UnloadLaunchdJobs();
  // No login window is started here, so the daemon's unload is the only launch tried. It gives two
  // lines: the launch error itself, then the -1 that the caller got back.
  ASSERT_EQ(log_.size(), 2u);
  EXPECT_EQ(log_[0].rfind("SpawnLaunchError caught in _CVLaunchdExecuteActionv (CVLaunchd:50): ", 0), 0u)
      << log_[0];
  EXPECT_EQ(log_[1], "launchctl unload service returned: -1");
  EXPECT_FALSE(Exists(kDaemon));
  EXPECT_FALSE(Exists(kAgent));
}

// Covers the three states of a folder. A backup takes the product file's name and the .save entry
// disappears; a product file without a backup is deleted; with neither, the step does nothing and
// logs nothing.
TEST_F(CVUninstallerTest, OperaBackupsAreRestoredOtherwiseTheProductFileGoes) {
  const std::string first = "/Library/Preferences/Opera/operaprefs_fixed.ini";
  const std::string second = "/Library/Preferences/Opera Preferences/operaprefs_fixed.ini";
  // First folder: backup only; second: product file only.
  WriteFile(first + ".save", "backup");
  WriteFile(second, "product");
  CVUninstaller().RestoreOperaFiles();
  EXPECT_EQ(ReadFile(first), "backup");
  EXPECT_FALSE(Exists(first + ".save"));
  EXPECT_FALSE(Exists(second));
  // Neither: nothing happens (and nothing is created).
  fs::remove(first);
  CVUninstaller().RestoreOperaFiles();
  EXPECT_FALSE(Exists(first));
  EXPECT_FALSE(Exists(second));
  EXPECT_TRUE(log_.empty());
}

TEST_F(CVUninstallerTest, BrowsersValueThatIsNotAStringIsIgnored) {
  // The empty value leaves the browsers key out altogether, and the others give it a type other
  // than string. The array wraps a path string, so the test also shows that a string nested inside
  // another value is not picked up.
  for (const char* value : {"", "<integer>3</integer>", "<true/>", "<dict/>",
                            "<array><string>/Applications/Firefox.app/Contents/MacOS</string></array>",
                            "<data>L0FwcGxpY2F0aW9ucy9GaXJlZm94LmFwcC9Db250ZW50cy9NYWNPUw==</data>"}) {
    SCOPED_TRACE(value);
    InstallBrowser(kFirefox, true, true, true, true);
    InstallPreferences(value);
    CVUninstaller().RemoveMozillaFiles();
    ExpectBrowserFiles(kFirefox, true, true, true, true);
  }
  EXPECT_TRUE(log_.empty());
}

// Each pair is judged by itself. In the third row custom.js exists, so it goes together with
// locked.prefs, while parentalcontrol.js is missing, so parentalcontrol.cfg stays: lockedLeft is
// false and cfgLeft is true.
TEST_F(CVUninstallerTest, MissingFirstFileOfAPairKeepsTheSecond) {
  struct Case {
    bool customJs, lockedPrefs, parentalJs, parentalCfg;
    bool lockedLeft, cfgLeft;
  } cases[] = {
      {true, true, true, true, false, false},
      {false, true, true, true, true, false},
      {true, true, false, true, false, true},
      {false, true, false, true, true, true},
      {true, false, true, false, false, false},  // missing second files are no problem
  };
  for (const Case& c : cases) {
    // InstallBrowser removes nothing. Without this, the locked.prefs and parentalcontrol.cfg that
    // the fourth row leaves would still lie there in the fifth, whose point is that they are
    // missing.
    fs::remove_all("/Applications/Firefox.app");
    InstallBrowser(kFirefox, c.customJs, c.lockedPrefs, c.parentalJs, c.parentalCfg);
    InstallPreferences(std::string("<string>") + kFirefox + "</string>");
    CVUninstaller().RemoveMozillaFiles();
    ExpectBrowserFiles(kFirefox, false, c.lockedLeft, false, c.cfgLeft);
  }
  EXPECT_TRUE(log_.empty());
}

TEST_F(CVUninstallerTest, HostileBrowserFoldersReachNothingOutsideTheNamedFolder) {
  // The victim holds all four names; none of the entries may reach them.
  const std::string victim = "/Applications/Victim";
  InstallBrowser(victim, true, true, true, true);
  fs::create_directory_symlink(victim, "/Applications/LinkToVictim");
  MakeFolder("/Applications/Inner");
  fs::create_directory_symlink(victim + "/defaults", "/Applications/Inner/defaults");
  InstallBrowser(kFirefox, true, true, true, true);
  fs::create_directory_symlink("/Applications", "/Applications/Firefox.app/Up");
  // The value is a list split at colons. It holds, in order, a relative path, an empty entry, "."
  // and "..", absolute paths with ".." and "." inside, a link as the last component, a folder with
  // a linked subfolder, and a link in the middle of the path. The valid folder comes last, which
  // shows that refused entries do not end the walk.
  std::string browsers = std::string("Applications/Victim::") + ".:" + "..:" +
                         "/Applications/Firefox.app/../Victim:" + "/Applications/./Victim:" +
                         "/Applications/LinkToVictim:" + "/Applications/Inner:" +
                         "/Applications/Firefox.app/Up/Victim:" + kFirefox + ":";
  InstallPreferences("<string>" + browsers + "</string>");
  ASSERT_EQ(chdir("/"), 0);  // relative entries would name the victim from here
  CVUninstaller().RemoveMozillaFiles();
  ExpectBrowserFiles(victim, true, true, true, true);
  ExpectBrowserFiles(kFirefox, false, false, false, false);  // the honest entry still works
  EXPECT_TRUE(log_.empty());
}

TEST_F(CVUninstallerTest, PasswordIsRemovedBeforeTheFilesGo) {
  InstallPreferences("<string>/nowhere</string>");
  CVUninstaller uninstaller;
  uninstaller.RemovePassword();
  // The file has to be read between the steps: after a whole run it is gone, and nothing would
  // tell whether the password had been taken out first. Question must survive, so the step removes
  // one key and not the file.
  std::string password = ReadFile("/Library/Preferences/com.tarnovelle.corvista.plist");
  EXPECT_EQ(password.find("AdminPassword"), std::string::npos);
  EXPECT_NE(password.find("Question"), std::string::npos);
  uninstaller.SynchronizeSettings();
  EXPECT_TRUE(Exists("/Library/Preferences/com.brevak.control.plist"));
  uninstaller.RemovePreferenceFiles();
  EXPECT_FALSE(Exists("/Library/Preferences/com.brevak.control.plist"));
  EXPECT_FALSE(Exists("/Library/Preferences/com.tarnovelle.corvista.plist"));
  EXPECT_TRUE(log_.empty());
}

TEST_F(CVUninstallerTest, UndeletableItemsAreLoggedAndTheRestGoesOn) {
  InstallProduct();
  // A read-only mount makes deletion fail even for root, which file permissions would not do. The
  // two log lines must be the only ones, and the checks after them cover steps that still have to
  // do their work.
  MakeReadOnly("/Applications/ParentalControl.localized");
  MakeReadOnly("/usr/local/corvista");
  CVUninstaller().Run();
  EXPECT_EQ(log_, (std::vector<std::string>{
                      "failed to delete application: "
                      "/Applications/ParentalControl.localized/Corvista.app",
                      "deletion of corvista directory failed!",
                  }));
  EXPECT_FALSE(Exists(kDaemon));
  EXPECT_FALSE(Exists("/Library/Preferences/com.brevak.control.plist"));
  EXPECT_FALSE(Exists("/Library/Application Support/net.brevak.corvista"));
  EXPECT_EQ(ProxyKeys("SVC-A"), kKeptProxyKeys);
}

// Text that does not parse as a property list makes the walk fail. The step still returns
// normally, and the failure shows only as one log line.
TEST_F(CVUninstallerTest, ProxyWalkErrorIsLogged) {
  WriteFile("/Library/Preferences/SystemConfiguration/preferences.plist", "not a plist");
  CVUninstaller().RemoveProxySettings();
  EXPECT_EQ(log_, std::vector<std::string>{
                      "Error while unsetting proxies: network preferences operation failed"});
}

// Root rights are taken only from an effective user id 0, and the starting
// user comes back at the end.
TEST_F(CVUninstallerTest, RootRightsComeFromTheEffectiveUserIdOnly) {
  AddAccounts();
  // The first two columns are the ids at the start, the next two those expected after
  // TakeRootRights. The answer true means that the removal may go on, not that the process is
  // root: user 1000 gets true and keeps 1000 for both ids. The refused user keeps the ids it came
  // with.
  struct Case {
    uid_t real, effective;
    uid_t realDuring, effectiveDuring;
    bool taken = true;
  } cases[] = {
      {kSudoMember, 0, 0, 0},           // started with administrator rights
      {kWheelMember, 0, 0, 0},
      {kAdminByPrimaryGroup, 0, 0, 0},
      {kOrdinaryUser, 0, kOrdinaryUser, 0, false},  // set-user-id, not an administrator
      {1000, 1000, 1000, 1000},         // started without them
      {0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Changing user ids would spoil the test process for later cases, so each case runs in a
    // child. Failures reported to the test framework there would not reach the parent, so the
    // child reports by exit code. The parent compares the raw wait status: _exit(13) appears as 13
    // * 256 = 3328.
    pid_t pid = fork();
    if (pid == 0) {
      // The saved user id is 0 in each case, also for the user who starts as 1000. That row
      // expects an effective id of 1000 afterwards, so a saved 0 must not be used to gain root's
      // rights.
      if (setresuid(c.real, c.effective, 0) != 0) _exit(10);
      CVUninstaller uninstaller;
      if (uninstaller.TakeRootRights() != c.taken) _exit(13);
      if (getuid() != c.realDuring || geteuid() != c.effectiveDuring) _exit(11);
      uninstaller.RestoreStartingUser();
      if (getuid() != c.real) _exit(12);
      _exit(0);
    }
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(status, 0) << "real " << c.real << " effective " << c.effective;
  }
}

// Started set-user-id by a user who is not an administrator: one log line,
// nothing run and nothing removed.
TEST_F(CVUninstallerTest, RefusesAUserWhoIsNotAnAdministrator) {
  AddAccounts();
  InstallProduct();
  pid_t pid = fork();
  if (pid == 0) {
    if (setresuid(kOrdinaryUser, 0, 0) != 0) _exit(10);
    bool ran = CVUninstaller().Run();
    if (ran) _exit(11);
    // The child has its own copy of log_, so the log must be checked here; the parent's stays
    // empty. Files and the call record are shared, and the parent checks those.
    if (log_.size() != 1 || log_[0].find("not an administrator") == std::string::npos) _exit(12);
    _exit(0);
  }
  int status = -1;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(RecordedCalls().empty());
  EXPECT_TRUE(Exists(kDaemon));
  EXPECT_TRUE(Exists(kAgent));
  EXPECT_TRUE(Exists("/Applications/ParentalControl.localized/Corvista.app"));
  EXPECT_TRUE(Exists("/Library/Preferences/com.tarnovelle.corvista.plist"));
  EXPECT_TRUE(Exists("/usr/local/corvista"));
  // Twelve is the number of keys that ProxiesXml writes, so none was removed.
  EXPECT_EQ(ProxyKeys("SVC-B").size(), 12u);
}

}  // namespace
}  // namespace uninstaller_test
