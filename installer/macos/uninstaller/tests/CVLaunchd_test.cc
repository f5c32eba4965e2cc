/*
 * Checks how launchctl is started by letting a recording script stand in for it and comparing the
 * argument lists the script wrote down. The fixture first builds the sandbox, then sends the
 * system log into a vector, so a test can assert on the calls and on the log together. The
 * per-user test also starts processes that pose as login windows, and their process ids reappear
 * in the expected calls.
 */
#include "Corvista/CVLaunchd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UninstallSandbox.h"
#include "platform/Log.h"

namespace uninstaller_test {
namespace {

constexpr const char kAgent[] = "/Library/LaunchAgents/com.brevak.control.agent.plist";

class CVLaunchdTest : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    platform::SetLogSink([this](platform::LogLevel level, const std::string& line) {
      EXPECT_EQ(level, platform::LogLevel::kError);
      log_.push_back(line);
    });
  }
  void TearDown() override {
    platform::SetLogSink(nullptr);
    SandboxTest::TearDown();
  }

  static Call BsexecCall(pid_t pid, uid_t uid) {
    return {"launchctl", "bsexec", std::to_string(pid), "/usr/bin/sudo", "-u",
            "#" + std::to_string(uid), "/bin/launchctl", "unload", "-S", "Aqua", kAgent};
  }

  std::vector<std::string> log_;
};

TEST_F(CVLaunchdTest, RunsLaunchctlWithArgumentsAndReturnsItsStatus) {
  // The argument list ends at the first null, so "unused" is never passed on: 22 comes back, and
  // the record below holds no call for it.
  EXPECT_EQ(_CVLaunchdExecuteActionv(nullptr, "unused", nullptr), 22);
  EXPECT_EQ(CVLaunchdUnload("/Library/LaunchDaemons/x.plist"), 0);
  SetLaunchctlStatus(5);
  EXPECT_EQ(_CVLaunchdExecuteActionv("list", "a b", "", nullptr), 5);
  EXPECT_EQ(RecordedCalls(), (std::vector<Call>{
                                 {"launchctl", "unload", "/Library/LaunchDaemons/x.plist"},
                                 {"launchctl", "list", "a b", ""},
                             }));
  EXPECT_TRUE(log_.empty());
}

TEST_F(CVLaunchdTest, MissingLaunchctlIsLoggedAndGivesMinusOne) {
  RemoveLaunchctl();
  EXPECT_EQ(CVLaunchdUnload("/Library/LaunchDaemons/x.plist"), -1);
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0].rfind("SpawnLaunchError caught in _CVLaunchdExecuteActionv (CVLaunchd:50): ", 0), 0u)
      << log_[0];
  EXPECT_NE(log_[0].find("/bin/launchctl"), std::string::npos) << log_[0];
}

TEST_F(CVLaunchdTest, UnloadsOncePerUserWithALoginWindow) {
  if (!RequireOwnProcessNamespace()) GTEST_SKIP() << "no private process namespace";
  // Without login windows nothing runs.
  CVLaunchdUnloadForUsers(kAgent, 0);
  EXPECT_TRUE(RecordedCalls().empty());

  pid_t first501 = StartLoginWindow(501);
  StartLoginWindow(501);  // a second login window of the same user is ignored
  pid_t only502 = StartLoginWindow(502);
  pid_t root = StartLoginWindow(0);

  // User id 0 stands for all users here, 502 for that user alone, and 503 has no login window. The
  // expected order is 0, 501, 502, although root's window was started last.
  struct Case {
    uid_t uid;
    std::vector<Call> expected;
  } cases[] = {
      {0, {BsexecCall(root, 0), BsexecCall(first501, 501), BsexecCall(only502, 502)}},
      {502, {BsexecCall(only502, 502)}},
      {503, {}},
  };
  for (const Case& c : cases) {
    // The record grows across calls, so it is emptied to compare each case with its own calls
    // only.
    WriteFile(std::string(kRecordFolder) + "/calls", "", 0666);
    SetLaunchctlStatus(3);  // statuses are not looked at
    CVLaunchdUnloadForUsers(kAgent, c.uid);
    EXPECT_EQ(RecordedCalls(), c.expected) << "uid " << c.uid;
  }
  EXPECT_TRUE(log_.empty());
}

}  // namespace
}  // namespace uninstaller_test
