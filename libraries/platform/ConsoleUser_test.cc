// Runs in the sandbox: logind's state lives in a tmpfs over /run of this
// test's own mount namespace, written the way logind writes it (a new
// file renamed into place).
#include "platform/ConsoleUser.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// The machine's /run (the sandbox shares it), opened before any mount of
// the test's own, and whether it held a systemd folder then.
struct MachineRun {
  int fd = open("/run", O_PATH | O_DIRECTORY | O_CLOEXEC);
  bool hadSystemd = HasSystemd();
  bool HasSystemd() const {
    struct stat st;
    return fd >= 0 && fstatat(fd, "systemd", &st, AT_SYMLINK_NOFOLLOW) == 0;
  }
};
MachineRun& Machine() {
  static MachineRun run;
  return run;
}

bool PrivateRun() {
  if (!getenv("BV_SANDBOX")) return false;
  Machine();
  if (unshare(CLONE_NEWNS) != 0) return false;
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  // A /run of its own: a machine without /run/systemd does not get one.
  if (mount("consoleuser-test", "/run", "tmpfs", 0, "mode=0755") != 0) return false;
  return mkdir("/run/systemd", 0755) == 0 && mkdir("/run/systemd/seats", 0755) == 0 &&
         mkdir("/run/systemd/sessions", 0755) == 0;
}

void WriteAtomically(const std::string& path, const std::string& text) {
  std::string temp = path + ".new";
  std::ofstream(temp) << text;
  ASSERT_EQ(rename(temp.c_str(), path.c_str()), 0);
}

void Seat(const std::string& session, uid_t uid) {
  WriteAtomically("/run/systemd/seats/seat0",
                  "IS_SEAT0=1\nACTIVE=" + session + "\nACTIVE_UID=" + std::to_string(uid) + "\n");
}

void Session(const std::string& id, uid_t uid, const std::string& klass) {
  WriteAtomically("/run/systemd/sessions/" + id,
                  "UID=" + std::to_string(uid) + "\nACTIVE=1\nSEAT=seat0\nCLASS=" + klass + "\n");
}

bool Readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, timeout_ms) == 1;
}

}  // namespace

TEST(ConsoleUserTest, FollowsTheActiveUserOfSeat0AndWakesOnChange) {
  if (!PrivateRun()) GTEST_SKIP() << "needs the sandbox and a private mount namespace";

  EXPECT_FALSE(platform::ConsoleUserName()) << "no seat file: nobody";
  auto monitor = platform::ConsoleUserMonitor::Create();
  ASSERT_TRUE(monitor);

  Session("c1", 0, "user");
  Seat("c1", 0);
  EXPECT_TRUE(Readable(monitor->fd(), 5000)) << "a renamed seat file wakes the monitor";
  monitor->Flush();
  EXPECT_EQ(platform::ConsoleUserName(), "root");

  Session("c2", 65534, "user");
  Seat("c2", 65534);
  EXPECT_TRUE(Readable(monitor->fd(), 5000));
  monitor->Flush();
  EXPECT_EQ(platform::ConsoleUserName(), "nobody");

  // The login screen's own session.
  Session("c3", 65534, "greeter");
  Seat("c3", 65534);
  EXPECT_EQ(platform::ConsoleUserName(), "loginwindow");

  // A user without a password-database entry is nobody at all.
  Session("c4", 4000123, "user");
  Seat("c4", 4000123);
  EXPECT_FALSE(platform::ConsoleUserName());

  ASSERT_EQ(unlink("/run/systemd/seats/seat0"), 0);
  EXPECT_FALSE(platform::ConsoleUserName());
  EXPECT_TRUE(Machine().hadSystemd || !Machine().HasSystemd()) << "the machine's /run got a systemd folder";
}

// The seat folder missing at the start, made later, removed, made again and
// replaced by a link: the monitor wakes for the seat file each time.
TEST(ConsoleUserTest, FollowsASeatFolderThatAppearsLater) {
  if (!PrivateRun()) GTEST_SKIP() << "needs the sandbox and a private mount namespace";
  ASSERT_EQ(0, system("rm -rf /run/systemd/seats"));
  auto monitor = platform::ConsoleUserMonitor::Create();
  ASSERT_TRUE(monitor) << "a missing seat folder is watched for";
  EXPECT_FALSE(platform::ConsoleUserName());
  Session("c1", 65534, "user");

  // Wakes until the seat file says who is at the console.
  auto awaitUser = [&](const char* want) {
    for (int i = 0; i < 50; ++i) {
      if (platform::ConsoleUserName() == want) return true;
      if (Readable(monitor->fd(), 200)) monitor->Flush();
    }
    return false;
  };
  struct Step {
    const char* what;
    const char* make;  // shell command that brings the seat folder
  } steps[] = {
      {"made after the start", "mkdir /run/systemd/seats"},
      {"removed and made again", "rm -rf /run/systemd/seats && mkdir /run/systemd/seats"},
      {"replaced by a link", "rm -rf /run/systemd/seats && mkdir /run/systemd/seats.real && "
                             "ln -s seats.real /run/systemd/seats"},
      {"the link pointed elsewhere", "mkdir /run/systemd/seats.other && ln -sfn seats.other /run/systemd/seats"},
      {"the login manager's folder removed and made again",
       "rm -rf /run/systemd && mkdir -p /run/systemd/seats /run/systemd/sessions"},
  };
  for (const Step& step : steps) {
    ASSERT_EQ(0, system(step.make)) << step.what;
    // The monitor has to see the folder before the file it watches for.
    if (Readable(monitor->fd(), 2000)) monitor->Flush();
    Seat("c1", 65534);
    EXPECT_TRUE(awaitUser("nobody")) << step.what;
    Seat("c1", 0);
    Session("c1", 0, "user");
    EXPECT_TRUE(Readable(monitor->fd(), 5000)) << step.what << ": the seat file wakes the monitor";
    monitor->Flush();
    EXPECT_EQ(platform::ConsoleUserName(), "root") << step.what;
    Session("c1", 65534, "user");
  }
  // Idle: no wake-up of its own once the watches are in place.
  while (Readable(monitor->fd(), 100)) monitor->Flush();
  EXPECT_FALSE(Readable(monitor->fd(), 300)) << "the monitor keeps waking itself";
}
