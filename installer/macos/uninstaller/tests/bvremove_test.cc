// The real bvremove program, end to end, in the sandbox.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "UninstallSandbox.h"
#include "platform/EmbeddedInfo.h"
#include "platform/PropertyList.h"

namespace uninstaller_test {
namespace {

namespace fs = std::filesystem;

// Both paths are checked on disk and also expected as arguments in the recorded launchctl calls,
// so they must match letter for letter what the program passes.
constexpr const char kDaemon[] = "/Library/LaunchDaemons/com.brevak.control.service.plist";
constexpr const char kAgent[] = "/Library/LaunchAgents/com.brevak.control.agent.plist";
// Neither root nor one of the ids that AddAccounts() adds (2101 to 2104).
constexpr uid_t kUser = 1000;

class BvremoveTest : public SandboxTest {
 protected:
  // A copy of the program that every user may run, optionally set-user-id
  // root (a start with administrator rights).
  std::string InstallProgram(bool setUserIdRoot) {
    std::string copy = std::string(kRecordFolder) + "/bin/bvremove";
    MakeFolder(std::string(kRecordFolder) + "/bin");
    fs::copy_file(BV_BVREMOVE, copy, fs::copy_options::overwrite_existing);
    // The owner is set before the mode because chown may clear the set-user-id bit; in the other
    // order 04755 could end up as 0755.
    EXPECT_EQ(chown(copy.c_str(), 0, 0), 0);
    EXPECT_EQ(chmod(copy.c_str(), setUserIdRoot ? 04755 : 0755), 0);
    return copy;
  }

  // Runs program as uid with some arguments (which it ignores); returns the
  // raw wait status.
  static int RunAs(const std::string& program, uid_t uid) {
    pid_t pid = fork();
    if (pid == 0) {
      // The group goes first: once setuid has given up root, the process may no longer change its
      // group. Statuses 120 and 121 differ from the 0 and 1 the tests expect, so a failed switch
      // or a failed start is not taken for the program's answer.
      if (uid != 0 && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(120);
      execl(program.c_str(), "bvremove", "--help", "-x", static_cast<char*>(nullptr));
      // Reached only when execl fails. _exit ends the child without running the exit handlers it
      // inherited from the test program.
      _exit(121);
    }
    // Stays -1 if waitpid fails, which no test accepts. A raw status of 0 means a normal exit with
    // 0, so callers may compare with 0 directly; an exit with 1 has to be read with WEXITSTATUS.
    int status = -1;
    waitpid(pid, &status, 0);
    return status;
  }

  static Call AgentUnload(pid_t pid, uid_t uid) {
    return {"launchctl", "bsexec", std::to_string(pid), "/usr/bin/sudo", "-u",
            "#" + std::to_string(uid), "/bin/launchctl", "unload", "-S", "Aqua", kAgent};
  }

  // Checks both sides of a removal: the product's files are gone, while neighbours such as
  // Other.app and /usr/local/bin/keep are untouched. It needs InstallProduct() to have run first,
  // or the expectations on what stays would fail.
  static void ExpectProductGone() {
    EXPECT_FALSE(Exists(kDaemon));
    EXPECT_FALSE(Exists(kAgent));
    EXPECT_FALSE(Exists("/Applications/ParentalControl.localized"));
    EXPECT_TRUE(Exists("/Applications/Other.app"));
    // Five of the service's twelve proxy keys remain after a removal; ProxyKeys() returns them
    // sorted, so the list here is in that order too.
    EXPECT_EQ(ProxyKeys("SVC-B"), (std::vector<std::string>{"FTPPassive", "GopherEnable",
                                                            "ProxyAutoConfigEnable",
                                                            "ProxyAutoDiscoveryEnable",
                                                            "SOCKSEnable"}));
    // The fixed Opera preferences are not just deleted: the backed-up text is in their place
    // again.
    EXPECT_EQ(ReadFile("/Library/Preferences/Opera/operaprefs_fixed.ini"),
              "backup of /Library/Preferences/Opera");
    // The two browsers differ on purpose: locked.prefs goes from Firefox but stays in SeaMonkey,
    // where only parentalcontrol.cfg goes.
    EXPECT_FALSE(Exists(std::string(kFirefox) + "/locked.prefs"));
    EXPECT_TRUE(Exists(std::string(kSeaMonkey) + "/locked.prefs"));
    EXPECT_FALSE(Exists(std::string(kSeaMonkey) + "/parentalcontrol.cfg"));
    EXPECT_FALSE(Exists("/Library/Preferences/com.brevak.control.plist"));
    EXPECT_FALSE(Exists("/Library/Preferences/com.tarnovelle.corvista.plist"));
    EXPECT_FALSE(Exists("/Library/Application Support/net.brevak.corvista"));
    EXPECT_FALSE(Exists("/usr/local/corvista"));
    EXPECT_TRUE(Exists("/usr/local/bin/keep"));
  }
};

TEST_F(BvremoveTest, RemovesTheProductAndAlwaysExitsZero) {
  // Login windows of other processes would add unload calls of their own and break the exact list
  // below.
  if (!RequireOwnProcessNamespace()) GTEST_SKIP() << "no private process namespace";
  InstallProduct();
  pid_t user501 = StartLoginWindow(501);
  pid_t user502 = StartLoginWindow(502);
  std::string program = InstallProgram(false);

  EXPECT_EQ(RunAs(program, 0), 0);
  // The order counts: first the daemon, then the agent once for each login window, each with that
  // window's own pid and user.
  EXPECT_EQ(RecordedCalls(), (std::vector<Call>{{"launchctl", "unload", kDaemon},
                                                AgentUnload(user501, 501),
                                                AgentUnload(user502, 502)}));
  ExpectProductGone();

  // Again, with nothing left and launchctl failing: still 0, nothing run.
  WriteFile(std::string(kRecordFolder) + "/calls", "", 0666);
  SetLaunchctlStatus(9);
  EXPECT_EQ(RunAs(program, 0), 0);
  EXPECT_TRUE(RecordedCalls().empty());
}

// Started set-user-id root, the program works as root for a member of an
// administrators' group; anyone else gets status 1 and nothing changes.
TEST_F(BvremoveTest, StartedWithAdministratorRightsWorksAsRootOnlyForAnAdministrator) {
  // Done once before the loop, so the later rounds rely on the accounts outlasting TearDown() and
  // SetUp().
  AddAccounts();
  struct Case {
    uid_t user;
    bool administrator;
  } cases[] = {{kOrdinaryUser, false}, {kSudoMember, true}, {kWheelMember, true}, {kAdminByPrimaryGroup, true}};
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    // The first round uses the system that the framework's own SetUp() made, and the framework
    // tears down the last one.
    if (!first) {  // a fresh system for each case
      TearDown();
      SetUp();
    }
    first = false;
    InstallProduct();
    std::string program = InstallProgram(true);
    int status = RunAs(program, c.user);
    // WEXITSTATUS has a meaning only after a normal exit, so a program killed by a signal stops
    // the test here.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (!c.administrator) {
      EXPECT_EQ(WEXITSTATUS(status), 1);
      EXPECT_TRUE(RecordedCalls().empty());
      EXPECT_TRUE(Exists(kDaemon));
      EXPECT_TRUE(Exists(kAgent));
      EXPECT_TRUE(Exists("/Applications/ParentalControl.localized/Corvista.app"));
      // All twelve keys are still there; a removal would leave five.
      EXPECT_EQ(ProxyKeys("SVC-B").size(), 12u);
      EXPECT_TRUE(Exists("/Library/Preferences/com.brevak.control.plist"));
      EXPECT_TRUE(Exists("/Library/Preferences/com.tarnovelle.corvista.plist"));
      EXPECT_TRUE(Exists("/usr/local/corvista"));
      continue;
    }
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ExpectProductGone();
    // launchctl (and sudo through it) look at the real user id: it is root's.
    EXPECT_EQ(RecordedRealUids(), std::vector<std::string>{"0"});
  }
}

TEST_F(BvremoveTest, StartedWithoutRightsFailsQuietlyAndExitsZero) {
  InstallProduct();
  std::string program = InstallProgram(false);
  // The exit status does not show the failure; only the files still present below do. This differs
  // from the set-user-id start, where a user who is no administrator gets 1.
  EXPECT_EQ(RunAs(program, kUser), 0);
  // One entry, because no login window is started here: the program still tries to unload the
  // daemon, with the user's own real id.
  EXPECT_EQ(RecordedRealUids(), std::vector<std::string>{std::to_string(kUser)});
  // Root's folders refuse the user.
  EXPECT_TRUE(Exists(kDaemon));
  EXPECT_TRUE(Exists("/Applications/ParentalControl.localized/Corvista.app"));
  EXPECT_TRUE(Exists("/Library/Preferences/com.tarnovelle.corvista.plist"));
  EXPECT_TRUE(Exists("/usr/local/corvista"));
}

TEST_F(BvremoveTest, CarriesItsInformationPropertyList) {
  platform::Plist info = platform::EmbeddedInfoDictionary(BV_BVREMOVE);
  // Stops the test on a null dictionary, before the lookups below use it.
  ASSERT_TRUE(info);
  EXPECT_EQ(platform::DictString(info.get(), "CFBundleDisplayName"), "Uninstaller");
  EXPECT_EQ(platform::DictString(info.get(), "CFBundleIconFile"), "uninstall");
  EXPECT_EQ(platform::DictString(info.get(), "CFBundlePackageType"), "APPL");
  EXPECT_EQ(platform::DictString(info.get(), "LSApplicationCategoryType"),
            "public.app-category.utilities");
}

}  // namespace
}  // namespace uninstaller_test
