// The agent program against real peers: a stand-in service listening on
// 127.0.0.1 at the agent port, a private session bus with a stand-in
// notification service, and browser bundles in /Applications (the test runs
// in a throw-away mount namespace, and each case in a network namespace of
// its own).

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "agent/tests/NotificationServer.h"
#include "agent/tests/ServicePeer.h"
#include "platform/testing/PrivateNetwork.h"

using namespace bvtest;

namespace {

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

pid_t StartAgent(const std::string& bus_address) {
  pid_t pid = fork();
  if (pid == 0) {
    if (!bus_address.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", bus_address.c_str(), 1);
    execl(BVAGENT_PATH, "bvagent", "--ignored", nullptr);
    _exit(127);
  }
  return pid;
}

// Status of the agent's exit within seconds, -1 when it is still running.
int WaitForExit(pid_t pid, double seconds) {
  for (double end = Now() + seconds; Now() < end; usleep(20000)) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
  }
  return -1;
}

void StopAgent(pid_t pid) {
  if (WaitForExit(pid, 0) != -1) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

void WriteBundle(const std::string& path, const std::string& exe, const std::string& creator) {
  ASSERT_EQ(system(("mkdir -p '" + path + "/Contents/MacOS'").c_str()), 0);
  std::ofstream(path + "/Contents/Info.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
      << "<key>CFBundleExecutable</key><string>" << exe << "</string>"
      << "<key>CFBundleSignature</key><string>" << creator << "</string>"
      << "<key>CFBundleURLTypes</key><array><dict><key>CFBundleURLSchemes</key>"
      << "<array><string>http</string></array></dict></array></dict></plist>\n";
  std::ofstream(path + "/Contents/MacOS/" + exe) << "#!/bin/sh\n";
}

std::string UserName() {
  passwd* pw = getpwuid(getuid());
  return pw ? pw->pw_name : "";
}

std::string Hello() { return Frame(1, 1, 0, TypedString(UserName())); }

}  // namespace

// One agent run through every exchange with the service, so that the two
// 10-second reconnections are waited for only once each.
TEST(AgentTest, TalksToTheService) {
  if (getenv("BV_SANDBOX") == nullptr) GTEST_SKIP() << "needs the sandbox (writes /Applications)";
  // The agent's port and socket tables of our own (the sandbox runs as root).
  ASSERT_TRUE(bvtesting::EnterPrivateNetwork()) << strerror(errno);
  ASSERT_EQ(system("rm -rf /Applications && mkdir -p /Applications"), 0);
  WriteBundle("/Applications/Browser.app", "browser", "MOZB");
  WriteBundle("/Applications/Other.app", "other", "OTHR");
  WriteBundle("/Applications/Second.app", "second", "MOZB");
  const std::string browsers = "/Applications/Second.app/Contents/MacOS:/Applications/Browser.app/Contents/MacOS";

  SessionBus bus;
  ASSERT_TRUE(bus.ok()) << "dbus-daemon";
  NotificationServer notifications(bus.address(), true);
  ASSERT_TRUE(notifications.ok());

  int listener = ListenOnAgentPort();
  ASSERT_GE(listener, 0) << "port " << kAgentPort << " busy";
  pid_t agent = StartAgent(bus.address());

  int fd = AcceptWithin(listener, 5);
  ASSERT_GE(fd, 0);
  auto hello = ReadFrame(fd, 5);
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->raw, Hello());
  EXPECT_EQ(hello->raw.size(), 24 + 5 + UserName().size());

  // A notification split over several reads.
  std::string note = Frame(2, 1, 7, "Hello*World");
  for (size_t at = 0; at < note.size(); at += 10) {
    ASSERT_TRUE(WriteAll(fd, note.substr(at, 10)));
    usleep(30000);
  }
  auto calls = notifications.WaitForCalls(1, 5);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].summary, "Hello");
  EXPECT_EQ(calls[0].body, "World");

  // Several frames in one read: ignored ones, a wrapped notification, two
  // browser list requests, payloads that show nothing.
  std::string batch = Frame(1, 1, 0, "x") + Frame(1, 3, 0, "") + Frame(2, 1, 0, "NoStar") +
                      Frame(2, 1, 0, "*World") + Frame(257, 2, 1, "T*M") + Frame(256, 1, 0x00010009, "") +
                      Frame(256, 1, 0x00020000, "") + Frame(256, 1, 0x00010000, "") +
                      Frame(2, 1, 0, "A*b*c") + Frame(2, 1, 0, "\xff\xfe*bad title") +
                      Frame(2, 1, 0, "Title*\xc3") + Frame(2, 1, 0, std::string("Nul\0title*x", 11)) +
                      Frame(2, 1, 0, std::string("NulMsg*a\0b", 10));
  ASSERT_TRUE(WriteAll(fd, batch));
  for (int i = 0; i < 2; ++i) {
    auto list = ReadFrame(fd, 5);
    ASSERT_TRUE(list) << i;
    EXPECT_EQ(list->raw, Frame(1, 3, 0, TypedString(browsers)));
  }
  calls = notifications.WaitForCalls(5, 5);
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[1].summary, "T");
  EXPECT_EQ(calls[1].body, "M");
  EXPECT_EQ(calls[2].summary, "A");
  EXPECT_EQ(calls[2].body, "b*c");
  EXPECT_EQ(calls[3].summary, "Title");  // the message was not UTF-8
  EXPECT_EQ(calls[3].body, "");
  // A NUL cannot be shown: the title holding one was dropped, the message
  // holding one left out.
  EXPECT_EQ(calls[4].summary, "NulMsg");
  EXPECT_EQ(calls[4].body, "");

  // A frame with a bad magic: closed, and a new hello 10 seconds later.
  ASSERT_TRUE(WriteAll(fd, Frame(2, 1, 0, "x*y", "SPP ")));
  EXPECT_TRUE(WaitForEnd(fd, 5));
  double closed = Now();
  close(fd);
  fd = AcceptWithin(listener, 15);
  ASSERT_GE(fd, 0);
  EXPECT_GE(Now() - closed, 9.0);
  hello = ReadFrame(fd, 5);
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->raw, Hello());  // the stream starts clean

  // The service closes its end: again a new hello 10 seconds later.
  close(fd);
  closed = Now();
  fd = AcceptWithin(listener, 15);
  ASSERT_GE(fd, 0);
  EXPECT_GE(Now() - closed, 9.0);
  hello = ReadFrame(fd, 5);
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->raw, Hello());

  // Quit, with a notification in the same read: it is still shown, and the
  // agent ends with status 0 without sending anything.
  ASSERT_TRUE(WriteAll(fd, Frame(1, 2, 0, "") + Frame(2, 1, 0, "After*Quit")));
  int status = WaitForExit(agent, 5);
  EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(WaitForEnd(fd, 2));
  calls = notifications.WaitForCalls(6, 2);
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[5].summary, "After");
  StopAgent(agent);
  close(fd);
  close(listener);
}

// A listener that does not run as the super-user gets no hello; the agent
// closes and tries again 10 seconds later.
TEST(AgentTest, RefusesAListenerOfAnotherUser) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  ASSERT_TRUE(bvtesting::EnterPrivateNetwork()) << strerror(errno);
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  pid_t impostor = fork();
  ASSERT_GE(impostor, 0);
  if (impostor == 0) {
    close(report[0]);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
    int listener = ListenOnAgentPort();
    if (listener < 0) _exit(2);
    uint32_t ready = 0xFFFFFFFF;
    (void)!write(report[1], &ready, sizeof ready);
    for (;;) {
      int fd = AcceptWithin(listener, 30);
      if (fd < 0) _exit(0);
      // Report how many bytes the agent sent before it closed.
      uint32_t count = 0;
      char buf[256];
      ssize_t n;
      while ((n = read(fd, buf, sizeof buf)) > 0) count += n;
      (void)!write(report[1], &count, sizeof count);
      close(fd);
    }
  }
  close(report[1]);
  uint32_t value = 0;
  ASSERT_EQ(read(report[0], &value, sizeof value), 4);
  ASSERT_EQ(value, 0xFFFFFFFFu) << "the impostor could not listen";

  pid_t agent = StartAgent("");
  ASSERT_EQ(read(report[0], &value, sizeof value), 4);
  double first = Now();
  EXPECT_EQ(value, 0u);
  ASSERT_EQ(read(report[0], &value, sizeof value), 4);
  EXPECT_GE(Now() - first, 9.0);
  EXPECT_LE(Now() - first, 15.0);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(WaitForExit(agent, 0), -1);  // still trying

  StopAgent(agent);
  kill(impostor, SIGKILL);
  waitpid(impostor, nullptr, 0);
  close(report[0]);
}
