// Whole installations: the host program loads the built bvsetup bundle and
// plays the user's steps, on the product's real paths. Each test gets fresh
// tmpfs folders over /tmp, /Library/Preferences, /usr/local and
// /Applications in a private mount namespace (inside the sandbox, so the
// mount points may be created).

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sched.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/PropertyList.h"

extern char** environ;

namespace {

using platform::Plist;

// These repeat the fixed locations and domain names of CVSupportSection.h, which is not included
// here, so a change there must be made here too. The two preference paths are the domain names
// with ".plist" added.
const char kSettingsFile[] = "/tmp/corvista-install";
const char kApp[] = "/Applications/ParentalControl.localized/Corvista.app";
const char kSettingsPrefs[] = "/Library/Preferences/com.brevak.control.plist";
const char kMarkerPrefs[] = "/Library/Preferences/com.tarnovelle.corvista.plist";

// Gives an empty string for a missing file as well as for an empty one, which lets the WaitFor
// conditions poll a file that is not there yet. Where the difference matters the tests ask Exists.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The stream is a temporary, closed at the end of its statement, so the text is on file before the
// mode changes. chmod makes the mode independent of the umask and also applies it to a file that
// existed before.
void WriteFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  chmod(path.c_str(), mode);
}

// Uses lstat, so a link counts as present even when its target is missing; a test that expects
// nothing at a path would notice one.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// A failed ASSERT_TRUE ends only this helper. The test that called it runs on, with the failure
// recorded.
void WriteDomain(const std::string& path, const std::map<std::string, std::string>& values) {
  Plist dict = platform::NewDict();
  for (const auto& [k, v] : values) platform::DictSet(dict.get(), k.c_str(), platform::NewString(v));
  ASSERT_TRUE(platform::WritePlistFileAtomically(path, dict.get(), 0644));
}

// The keys of a domain file (empty when it is missing).
std::map<std::string, std::string> ReadDomain(const std::string& path) {
  std::map<std::string, std::string> out;
  Plist dict = platform::ReadPlistFile(path);
  if (!platform::IsDict(dict.get())) return out;
  plist_dict_iter it = nullptr;
  // The iterator is allocated by libplist and freed by the caller. Each key handed out is a copy
  // to be freed as well, while the values still belong to the dictionary.
  plist_dict_new_iter(dict.get(), &it);
  while (true) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(dict.get(), it, &key, &value);
    // A null key marks the end of the dictionary.
    if (!key) break;
    // The placeholder keeps a value of another type visible, so that a comparison of whole maps
    // fails on it instead of missing it.
    out[key] = platform::StringValue(value).value_or("<not a string>");
    free(key);
  }
  free(it);
  return out;
}

// Polls about every 20 milliseconds until the condition holds or the time is up. The condition is
// tried once more after the deadline, so a change during the last sleep still counts. The steady
// clock keeps the limit free of changes to the system time.
template <typename F>
bool WaitFor(F condition, int seconds = 10) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

// status is the host's exit code, or 128 plus the signal number when a signal ended it: SIGKILL,
// 9, gives 137. It is -1 until RunHost fills it in.
struct HostRun {
  int status = -1;
  std::string out, err;
};

// Puts throwaway folders over the product's real paths. SetUpTestSuite makes the mount namespace
// once, SetUp covers the four folders afresh for each test, RunHost plays a script and collects
// what the host printed, and TearDown kills the processes on record. The static members carry over
// from test to test; the others belong to one test.
class InstallTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Leaves sNamespace false and the mounts alone; SetUp looks at the same variable and skips the
    // test.
    if (!getenv("BV_SANDBOX")) return;
    // The order matters: the process first gets its own copy of the mounts, and marking them
    // private then keeps later mounts from spreading back to the original namespace. sNamespace is
    // true only when both steps worked.
    sNamespace = unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    // Taken once, before any test covers /tmp: when the source and build
    // tree live under /tmp they are bound back in from this descriptor, and
    // the working folder is found again by its path.
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) sCwd = cwd;
    std::string tree = BV_PLUGIN_BUNDLE;
    if (tree.rfind("/tmp/", 0) == 0) {
      // Takes the first folder below /tmp. For "/tmp/work/build/x.bundle" the search starts at
      // index 5, finds the slash at 9 and yields "/tmp/work".
      sTreePath = tree.substr(0, tree.find('/', 5));
      // An O_PATH descriptor refers to the folder itself, so the folder stays reachable through
      // /proc/self/fd after a tmpfs has covered its path.
      sTree = open(sTreePath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
  }

  void SetUp() override {
    if (!getenv("BV_SANDBOX")) GTEST_SKIP() << "needs the sandbox (scripts/sandbox): uses the product's system paths";
    if (!sNamespace) GTEST_SKIP() << "cannot make a private mount namespace";
    ASSERT_FALSE(sCwd.empty());
    ASSERT_TRUE(sTreePath.empty() || sTree >= 0) << sTreePath;
    // The working folder may lie under a path that is about to be covered. The test moves to the
    // root for the mounting and enters the folder again by its path at the end, through the new
    // mounts.
    ASSERT_EQ(chdir("/"), 0);
    for (const char* dir : {"/tmp", "/Library/Preferences", "/usr/local", "/Applications"}) {
      // MNT_DETACH works even while a process still uses the folder, where a plain unmount would
      // fail as busy.
      if (sMounted) umount2(dir, MNT_DETACH);  // the previous test's folder
      ASSERT_EQ(system((std::string("mkdir -p ") + dir).c_str()), 0);
      bool is_tmp = dir == std::string("/tmp");
      // Mode 1777 gives the new /tmp its usual sticky bit: an ordinary user cannot remove another
      // user's entries there, but root can. The cases with planted files rely on this difference.
      ASSERT_EQ(mount("bvsetup-test", dir, "tmpfs", 0, is_tmp ? "mode=1777" : "mode=0755"), 0) << dir;
      if (is_tmp && sTree >= 0) {
        ASSERT_EQ(mkdir(sTreePath.c_str(), 0755), 0) << sTreePath;  // a folder of the fresh /tmp
        // The path itself now names the empty folder just made in the new tmpfs, so the tree is
        // bound from the descriptor that was opened before /tmp was covered.
        std::string from = "/proc/self/fd/" + std::to_string(sTree);
        ASSERT_EQ(mount(from.c_str(), sTreePath.c_str(), nullptr, MS_BIND | MS_REC, nullptr), 0) << sTreePath;
      }
    }
    sMounted = true;
    ASSERT_EQ(chdir(sCwd.c_str()), 0);
    // Outside the tmpfs folders, so nothing the product does can touch it.
    char folder[] = "/var/tmp/bvsetup-test-XXXXXX";
    // mkdtemp writes the final name into the array, which therefore cannot be a string constant.
    // The folder starts with mode 0700; RunHost opens it up when another user has to read the
    // script.
    ASSERT_NE(mkdtemp(folder), nullptr);
    fixture_ = folder;
    bundle_ = BV_PLUGIN_BUNDLE;
  }

  void TearDown() override {
    // These are the test's own children and are waited for, so that none stays behind as a zombie.
    // The strangers below were started by the host, so waitpid could not collect them and they are
    // only killed.
    for (pid_t pid : children_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    for (pid_t pid : strangers_) kill(pid, SIGKILL);
    // fixture_ is empty when SetUp skipped or failed before it made the folder.
    if (!fixture_.empty()) system(("rm -rf " + fixture_).c_str());
  }

  // Starts args[0], which must be a path because posix_spawn does not search PATH, with empty
  // input and its output sent to the two files. Returns at once with the pid, or -1 when the start
  // failed, and leaves it to the caller to wait for the child. env is the child's whole
  // environment; nothing is inherited from the test process.
  pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& out,
              const std::string& err, uid_t uid = 0) {
    // posix_spawn has no portable attribute for switching to a given user, so that case takes the
    // way over fork.
    if (uid != 0) return SpawnAs(uid, args, env, out, err);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv, envp;
    // The arrays only point into args and env, which stay alive through the call. A null pointer
    // has to end each list.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
  }

  // Spawn as another user (group the same number): the output files are
  // opened before the user changes.
  static pid_t SpawnAs(uid_t uid, const std::vector<std::string>& args, const std::vector<std::string>& env,
                       const std::string& out, const std::string& err) {
    // Built before the fork, so that the child need not allocate memory between fork and execve.
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = fork();
    // The parent leaves here, with the child's pid or with -1 when the fork failed. What follows
    // runs in the child alone, and must end in execve or _exit so that the child never returns
    // into the test.
    if (pid != 0) return pid;
    int in = open("/dev/null", O_RDONLY);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || o < 0 || e < 0 || dup2(in, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(126);
    // The groups go first, since a process that has given up root with setuid may no longer change
    // them. Exit code 126 stands for a failed preparation and 127 for a failed execve; RunHost
    // passes both on in status.
    if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }

  // The environment of a desktop session, with or without a session bus.
  std::vector<std::string> Environment() const {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=/root"};
    if (!busAddress_.empty()) env.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress_);
    return env;
  }

  // Runs the host on script, as root or (uid) an ordinary user.
  HostRun RunHost(const std::string& script, const std::string& bundle = "", uid_t uid = 0) {
    // The script and the output files have fixed names in the fixture folder, so a second run in
    // the same test overwrites those of the first. That is why the output is read into the result
    // before returning.
    std::string path = fixture_ + "/script.txt";
    WriteFile(path, script);
    if (uid != 0) chmod(fixture_.c_str(), 0755);  // the user reads the script
    HostRun run;
    pid_t pid = Spawn({BV_HOST_PROGRAM, bundle.empty() ? bundle_ : bundle, path}, Environment(),
                      fixture_ + "/host.out", fixture_ + "/host.err", uid);
    // EXPECT_GT, because the ASSERT macros cannot be used in a function that returns a value.
    EXPECT_GT(pid, 0);
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = ReadFile(fixture_ + "/host.out");
    run.err = ReadFile(fixture_ + "/host.err");
    return run;
  }

  // A private session bus with the stand-in file manager on it; its calls
  // are logged to reveals().
  void StartSessionBus() {
    std::string socket = fixture_ + "/bus";
    // With --nofork the daemon stays the direct child, so the pid recorded below is the one that
    // TearDown has to kill.
    pid_t bus = Spawn({"/usr/bin/dbus-daemon", "--config-file=/usr/share/dbus-1/session.conf", "--nofork",
                       "--nopidfile", "--address=unix:path=" + socket},
                      {"PATH=/usr/bin:/bin"}, fixture_ + "/bus.out", fixture_ + "/bus.err");
    ASSERT_GT(bus, 0);
    children_.push_back(bus);
    // The file manager started next connects straight away, so the socket has to be there first.
    ASSERT_TRUE(WaitFor([&] { return Exists(socket); })) << ReadFile(fixture_ + "/bus.err");
    // Set before the next Spawn, because Environment() hands this address to the file manager and
    // to the host runs that follow.
    busAddress_ = "unix:path=" + socket;
    pid_t manager = Spawn({BV_FILEMANAGER_STANDIN, fixture_ + "/reveals"}, Environment(), fixture_ + "/fm.out",
                          fixture_ + "/fm.err");
    ASSERT_GT(manager, 0);
    children_.push_back(manager);
    ASSERT_TRUE(WaitFor([&] { return ReadFile(fixture_ + "/fm.out") == "ready\n"; }))
        << ReadFile(fixture_ + "/fm.err");
  }
  std::string reveals() const { return ReadFile(fixture_ + "/reveals"); }

  // The application bundle the package would install: its executable
  // records its pid and keeps running.
  void InstallFixtureApplication() {
    std::string contents = std::string(kApp) + "/Contents";
    ASSERT_EQ(system(("mkdir -p '" + contents + "/MacOS'").c_str()), 0);
    Plist info = platform::NewDict();
    platform::DictSet(info.get(), "CFBundleIdentifier", platform::NewString("com.brevak.control.app"));
    platform::DictSet(info.get(), "CFBundleExecutable", platform::NewString("Corvista"));
    ASSERT_TRUE(platform::WritePlistFileAtomically(contents + "/Info.plist", info.get(), 0644));
    // The pid goes to a side file that is then renamed, so a waiting test never finds the marker
    // without its number. exec keeps the pid when the shell turns into sleep, so the recorded
    // number stays that of the running application.
    WriteFile(contents + "/MacOS/Corvista",
              "#!/bin/sh\necho $$ > " + marker_path() + ".new\nmv " + marker_path() + ".new " + marker_path() + "\nexec sleep 60\n",
              0755);
  }
  std::string marker_path() const { return fixture_ + "/app-started"; }

  // What the password pane needs to let the user on.
  static std::string ValidPasswordPane() {
    // The password ends in a space, and the settings file test expects that space both in admdpc
    // and in the digest. The other three texts also have more than three characters, so all the
    // checks pass.
    return "set password \"pass word \"\n"
           "set password2 \"pass word \"\n"
           "set question \"Favourite animal?\"\n"
           "set answer tiger\n";
  }
  static std::string CompleteInstallation(const std::string& outcome) {
    // The first next leaves the password pane and stores its values; the second leaves the
    // settings pane and writes the file. outcome is the word given to the host's install step,
    // "succeed" or "fail" in these tests.
    return ValidPasswordPane() + "next\nexpect-pane settings\nset level 2\nnext\ninstall " + outcome + "\nquit\n";
  }

  // Shared by all tests of the process. SetUpTestSuite sets all but sMounted, which the first
  // complete SetUp sets, so that later ones detach the old folders before mounting new ones.
  static inline bool sNamespace = false;
  static inline std::string sCwd, sTreePath;
  static inline int sTree = -1;
  static inline bool sMounted = false;
  std::string fixture_, bundle_, busAddress_;
  std::vector<pid_t> children_, strangers_;
};

// All rows run in one host session. A rejected row leaves the host on the password pane, where the
// next row sets all four fields again. The accepted row moves on to the settings pane, so it has
// to be the last.
TEST_F(InstallTest, PasswordChecksRunInOrderWithOneAlertEach) {
  struct Row {
    const char *password, *password2, *question, *answer, *alert;
  } rows[] = {
      {"abc", "abc", "Who?", "blue", "ALERT_INVALID_PASSWORD"},  // 3 characters
      {"", "", "", "", "ALERT_INVALID_PASSWORD"},                 // present but empty
      {"abcd", "abcD", "Who?", "blue", "ALERT_INVALID_PASSWORD_CONFIRMATION"},
      {"abcd", "abcd", "Who", "bl", "ALERT_INVALID_QUESTION_CONFIRMATION"},  // question before answer
      {"abcd", "abcd", "Who?", "blu", "ALERT_INVALID_ANSWER_CONFIRMATION"},
      // Spaces count; two emoji are four UTF-16 units.
      {"  ab", "  ab", "   ", "blue", "ALERT_INVALID_QUESTION_CONFIRMATION"},
      {"\\xf0\\x9f\\x98\\x80\\xf0\\x9f\\x98\\x80", "x", "Who?", "blue", "ALERT_INVALID_PASSWORD_CONFIRMATION"},
      {"abcd", "abcd", "Who?", " ab ", nullptr},
  };
  std::string script = "expect-pane password\n";
  for (const Row& r : rows) {
    script += std::string("set password \"") + r.password + "\"\nset password2 \"" + r.password2 +
              "\"\nset question \"" + r.question + "\"\nset answer \"" + r.answer + "\"\nnext\n";
    // The second expectation shows that a row with several bad fields raises a single alert:
    // question "Who" with answer "bl" reports the question only.
    script += r.alert ? std::string("expect-alert ") + r.alert + "\nexpect-no-alert\nexpect-pane password\n"
                      : "expect-no-alert\nexpect-pane settings\n";
  }
  HostRun run = RunHost(script);
  ASSERT_EQ(run.status, 0) << run.err << run.out;
  // The alert's full form: critical, informative text, one OK button.
  EXPECT_NE(run.out.find("alert critical \"The password is too short.\" "
                         "\"Please choose a password of at least 4 characters.\" buttons [\"OK\"]"),
            std::string::npos)
      << run.out;
  EXPECT_FALSE(Exists(kSettingsFile));  // the settings pane was never left
}

TEST_F(InstallTest, ContinueNeedsAllFourFields) {
  // An answer set to "" enables Continue, while an unset question disables it again. The forward
  // step then passes the password checks and fails on the empty question.
  HostRun run = RunHost(
      "expect-next disabled\n"
      "set password abcd\nset password2 abcd\nset question Who?\n"
      "expect-next disabled\n"
      "set answer \"\"\n"
      "expect-next enabled\n"
      "unset question\n"
      "expect-next disabled\n"
      "set question \"\"\n"
      "expect-next enabled\n"
      "next\n"
      "expect-alert ALERT_INVALID_QUESTION_CONFIRMATION\n"
      "unset password\n"
      "next\n");
  // The script's last line, its fifteenth, is meant to fail: with the password unset the button is
  // disabled, so the host ends with status 1 and names that line.
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.err.find("line 15 (next): Continue is disabled"), std::string::npos) << run.err;
}

// What the package scripts would see during the installation: the run
// step copies the file (with its mode) and lists /tmp before the quit.
std::string SnapshotSettings(const std::string& dest) {
  // stat prints the octal mode and the file type, and cp -p keeps the mode in the copy. The
  // listing takes in any name in /tmp that contains corvista, so a leftover temporary file would
  // show. The step belongs after the settings pane has been left and before the quit, which
  // deletes the file.
  return "run stat -c '%a %F' /tmp/corvista-install > " + dest + ".stat && cp -p /tmp/corvista-install " + dest +
         " && ls -A /tmp | grep corvista > " + dest + ".ls\n";
}

TEST_F(InstallTest, SettingsFileHoldsTheValuesOwnerOnlyAndGoesAtQuit) {
  // Kept in the fixture folder, so that the copy can be examined after the quit has deleted the
  // original.
  std::string copy = fixture_ + "/settings";
  HostRun run = RunHost(ValidPasswordPane() + "next\nset level 2\nnext\n" + SnapshotSettings(copy) + "quit\n");
  ASSERT_EQ(run.status, 0) << run.err << run.out;
  EXPECT_EQ(ReadFile(copy + ".stat"), "600 regular file\n");
  EXPECT_EQ(ReadFile(copy + ".ls"), "corvista-install\n");  // no temporary file left behind

  Plist file = platform::ReadPlistFile(copy);
  ASSERT_TRUE(platform::IsDict(file.get())) << ReadFile(copy);
  EXPECT_EQ(plist_dict_get_size(file.get()), 2u);
  EXPECT_EQ(platform::DictString(file.get(), "identifier"), "com.brevak.control");
  plist_t values = platform::DictItem(file.get(), "values");
  ASSERT_TRUE(platform::IsDict(values));
  // Digests: python3 -c "import hashlib; print(hashlib.sha1(hashlib.sha1(b'pass word ').digest()).hexdigest())"
  std::map<std::string, std::string> expected = {
      {"security", "2"},
      {"admdpc", "pass word "},
      {"admdp", "58d3d9b33b2d54f416939546daaacdc327dae26e"},
      {"ask", "Favourite animal?"},
      {"ansc", "tiger"},
      {"ans", "f2f68d0bb27a773c1d944270e5fafed515a3fa40"},
  };
  // Comparing the counts catches an entry too many, which the lookups by name in the next line
  // would not notice.
  EXPECT_EQ(plist_dict_get_size(values), expected.size());
  for (const auto& [key, value] : expected) EXPECT_EQ(platform::DictString(values, key.c_str()), value) << key;
  EXPECT_FALSE(Exists(kSettingsFile));  // quitting deletes it
}

TEST_F(InstallTest, APlantedLinkIsReplacedNotFollowed) {
  // The text is there to be lost: writing through the link would replace it.
  std::string victim = "/tmp/victim";
  WriteFile(victim, "keep me");
  ASSERT_EQ(symlink(victim.c_str(), kSettingsFile), 0);
  std::string copy = fixture_ + "/settings";
  HostRun run = RunHost(ValidPasswordPane() + "next\nnext\n" + SnapshotSettings(copy) +
                        "run test ! -L /tmp/corvista-install\n");
  ASSERT_EQ(run.status, 0) << run.err << run.out;
  // stat describes a link itself unless told to follow it, so "regular file" already means that
  // the link is gone.
  EXPECT_EQ(ReadFile(copy + ".stat"), "600 regular file\n");
  EXPECT_EQ(ReadFile(victim), "keep me");
  EXPECT_EQ(platform::DictString(platform::ReadPlistFile(copy).get(), "identifier"), "com.brevak.control");
}

// Another account plants something at the settings file's place before the
// Installer gets there. What can be removed without following it gives way
// to a new file of the installing user's; anything else keeps the user on
// the settings pane with an alert, since the password would not reach the
// installation.
TEST_F(InstallTest, APlantedSettingsPlaceIsClearedOrKeepsTheUserOnThePane) {
  // The two numbers only have to differ from each other and from root. In the sticky /tmp root can
  // remove what the stranger planted, while user 2000 cannot; a folder with contents withstands
  // root as well, because rmdir refuses it.
  constexpr uid_t kStranger = 65534, kInstallingUser = 2000;
  enum class Plant { kNothing, kEmptyFolder, kFullFolder, kFile };
  struct Case {
    const char* name;
    Plant plant;
    uid_t installer;
    bool written;
  } cases[] = {
      {"empty folder, root installs", Plant::kEmptyFolder, 0, true},
      {"file, root installs", Plant::kFile, 0, true},
      {"nothing, a user installs", Plant::kNothing, kInstallingUser, true},
      {"folder with contents, root installs", Plant::kFullFolder, 0, false},
      {"file, a user installs", Plant::kFile, kInstallingUser, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // What the previous case left behind, either the settings file or the planted entry, would
    // otherwise decide this one.
    ASSERT_EQ(system("rm -rf /tmp/corvista-install /tmp/bvsetup-seen.stat"), 0);
    switch (c.plant) {
      case Plant::kNothing:
        break;
      case Plant::kEmptyFolder:
      case Plant::kFullFolder:
        ASSERT_EQ(mkdir(kSettingsFile, 0777), 0);
        ASSERT_EQ(chown(kSettingsFile, kStranger, kStranger), 0);
        // This one file separates the two folder cases: with it the folder cannot be removed, so
        // the settings are not written.
        if (c.plant == Plant::kFullFolder) WriteFile(std::string(kSettingsFile) + "/inside", "planted");
        break;
      case Plant::kFile:
        // Mode 0666 lets the installing user write to the planted file, yet that case must still
        // end with the alert: the stranger's file may not be used in place of a new one.
        WriteFile(kSettingsFile, "planted", 0666);
        ASSERT_EQ(chown(kSettingsFile, kStranger, kStranger), 0);
        break;
    }
    // Where the installing user may write what it saw.
    std::string copy = "/tmp/bvsetup-seen";
    std::string script = ValidPasswordPane() + "next\nset level 2\nnext\n";
    if (c.written) {
      script += "expect-no-alert\nexpect-pane after\nrun stat -c '%a %F %u' /tmp/corvista-install > " + copy +
                ".stat\n";
    } else {
      script += "expect-alert ALERT_SETTINGS_NOT_SAVED\nexpect-no-alert\nexpect-pane settings\n";
    }
    HostRun run = RunHost(script, "", c.installer);
    ASSERT_EQ(run.status, 0) << run.err << run.out;
    if (c.written) {
      // The owner is part of the check, since a reused file would still show the stranger's
      // number, 65534, instead of the installer's 0 or 2000.
      EXPECT_EQ(ReadFile(copy + ".stat"), "600 regular file " + std::to_string(c.installer) + "\n");
      continue;
    }
    EXPECT_NE(run.out.find("alert critical \"The settings could not be saved.\""), std::string::npos) << run.out;
    struct stat st;
    ASSERT_EQ(lstat(kSettingsFile, &st), 0);
    EXPECT_EQ(st.st_uid, kStranger);  // left as it was
    // For the folder the witness is the file inside it, for the planted file the file itself.
    std::string left = c.plant == Plant::kFile ? kSettingsFile : std::string(kSettingsFile) + "/inside";
    EXPECT_EQ(ReadFile(left), "planted");
  }
}

// With the settings pane first, the password pane's values are not in the
// settings yet when the file is written; each forward exit rewrites it.
TEST_F(InstallTest, GoingBackSavesNothingAndEachForwardExitRewrites) {
  // The order of the panes is changed in a copy, so the built bundle stays as it is for the other
  // tests.
  std::string bundle = fixture_ + "/reordered.bundle";
  ASSERT_EQ(system(("cp -a '" + bundle_ + "' '" + bundle + "'").c_str()), 0);
  std::string sections = bundle + "/Contents/Resources/InstallerSections.plist";
  std::string text = ReadFile(sections);
  std::string a = "<string>CVPasswordPane</string>", b = "<string>CVSettingsPane</string>";
  size_t pa = text.find(a), pb = text.find(b);
  ASSERT_TRUE(pa != std::string::npos && pb != std::string::npos);
  // The two strings have the same length, so the first replacement does not move the position
  // found for the second.
  text.replace(pb, b.size(), a);
  text.replace(pa, a.size(), b);
  WriteFile(sections, text);

  std::string first = fixture_ + "/first", second = fixture_ + "/second";
  // The first forward exit writes level 4. The password pane is then filled in but left backwards,
  // so its texts stay in the pane, and the next forward exit writes the file again with level 5.
  HostRun run = RunHost("expect-pane settings\nset level 4\nnext\n" + SnapshotSettings(first) +
                        "expect-pane password\n" + ValidPasswordPane() +
                        "back\nexpect-no-alert\nexpect-pane settings\nset level 5\nnext\n" +
                        SnapshotSettings(second),
                        bundle);
  ASSERT_EQ(run.status, 0) << run.err << run.out;
  for (const auto& [path, level] : {std::pair{first, "4"}, std::pair{second, "5"}}) {
    Plist file = platform::ReadPlistFile(path);
    plist_t values = platform::DictItem(file.get(), "values");
    ASSERT_TRUE(platform::IsDict(values)) << path << ": " << ReadFile(path);
    // Had going back saved the password pane, its five entries admdp, admdpc, ask, ans and ansc
    // would stand beside security and make the count 6.
    EXPECT_EQ(plist_dict_get_size(values), 1u) << path;
    EXPECT_EQ(platform::DictString(values, "security"), level) << path;
  }
}

TEST_F(InstallTest, AlreadyInstalledNeedsFolderAndMarker) {
  struct Row {
    // All four combinations of folder and marker; only the last, with both, counts as installed.
    bool folder, marker, installed;
  } rows[] = {{false, false, false}, {true, false, false}, {false, true, false}, {true, true, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string("folder ") + (r.folder ? "yes" : "no") + ", marker " + (r.marker ? "yes" : "no"));
    system("rm -rf /usr/local/corvista /Library/Preferences/*");
    if (r.folder) {
      ASSERT_EQ(mkdir("/usr/local/corvista", 0755), 0);
    }
    // IsProductInstalled asks only whether the marker has a value, so the text does not matter.
    if (r.marker) WriteDomain(kMarkerPrefs, {{"AdminPassword", "anything"}});
    WriteDomain(kSettingsPrefs, {{"security", "3"}});
    WriteFile(kSettingsFile, "left over");
    // The script for the installed row has no quit step, because the section itself ends the
    // Installer after its alert.
    HostRun run = RunHost(r.installed ? "expect-alert ALERT_ALREADY_INSTALLED\nexpect-quit\n"
                                      : "expect-pane password\nexpect-icon install\nquit\n");
    ASSERT_EQ(run.status, 0) << run.err << run.out;
    if (r.installed) {
      EXPECT_NE(run.out.find("alert warning \"Parental Control is already installed.\" \"Use the uninstaller first "
                             "if you want to install it again. The Installer will quit now.\" buttons [\"Quit\"]"),
                std::string::npos)
          << run.out;
      // The earlier installation keeps its settings.
      EXPECT_EQ(ReadDomain(kMarkerPrefs).count("AdminPassword"), 1u);
      EXPECT_EQ(ReadDomain(kSettingsPrefs).count("security"), 1u);
    }
    // Holds for all four rows: willTerminate deletes the file whether the user quit or the section
    // did, and also when the product's folder makes it keep the stored settings.
    EXPECT_FALSE(Exists(kSettingsFile));
  }
}

// Quitting without a successful installation: a first installation takes
// its settings back; an earlier installation keeps them.
TEST_F(InstallTest, QuittingWithoutSuccessRemovesSettingsOnlyOnAFirstInstallation) {
  // The rows vary what willTerminate looks at: the install folder, the application on disk and the
  // outcome. The last one reports success, but without the application it is treated like a
  // failure and the settings are removed.
  struct Row {
    const char* name;
    bool folder;
    bool application;
    std::string script;
  } rows[] = {
      {"quit at once", false, false, "quit\n"},
      {"quit at once, earlier installation", true, false, "quit\n"},
      {"failed installation", false, true, CompleteInstallation("fail")},
      {"failed installation, earlier installation", true, true, CompleteInstallation("fail")},
      {"success but no application", false, false, CompleteInstallation("succeed")},
  };
  // The first six keys are those that willTerminate removes. browsers is not among them and has to
  // survive in each row.
  const std::map<std::string, std::string> settings = {
      {"admdp", "1"}, {"admdpc", "2"}, {"ask", "3"}, {"ans", "4"}, {"ansc", "5"}, {"security", "6"}, {"browsers", "7"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // With the folder and the marker together the product counts as
    // installed and the panes never show; the folder alone is an earlier,
    // incomplete installation.
    const std::map<std::string, std::string> marker =
        r.folder ? std::map<std::string, std::string>{{"other", "y"}}
                 : std::map<std::string, std::string>{{"AdminPassword", "x"}, {"other", "y"}};
    // Only the product's own names: the source tree may be bound in under /tmp.
    system("rm -rf /usr/local/corvista /Library/Preferences/* /Applications/* /tmp/corvista-install*");
    if (r.folder) {
      ASSERT_EQ(mkdir("/usr/local/corvista", 0755), 0);
    }
    // In the two failed rows the application is on disk, so only the failed outcome keeps it from
    // being launched.
    if (r.application) InstallFixtureApplication();
    WriteDomain(kSettingsPrefs, settings);
    WriteDomain(kMarkerPrefs, marker);
    WriteFile(kSettingsFile, "from an earlier run");
    HostRun run = RunHost(r.script);
    ASSERT_EQ(run.status, 0) << run.err << run.out;
    EXPECT_FALSE(Exists(kSettingsFile));
    EXPECT_FALSE(Exists(marker_path()));  // nothing was launched
    if (r.folder) {
      // Whole maps are compared, so both a lost entry and an added one would show.
      EXPECT_EQ(ReadDomain(kSettingsPrefs), settings);
      EXPECT_EQ(ReadDomain(kMarkerPrefs), marker);
    } else {
      EXPECT_EQ(ReadDomain(kSettingsPrefs), (std::map<std::string, std::string>{{"browsers", "7"}}));
      EXPECT_EQ(ReadDomain(kMarkerPrefs), (std::map<std::string, std::string>{{"other", "y"}}));
    }
  }
}

// The cleanup also runs when there is nothing to clean: deleting the missing file and removing the
// missing keys must neither fail the run nor leave new files behind.
TEST_F(InstallTest, QuittingWithoutAnySettingsFileOrDomainsIsFine) {
  HostRun run = RunHost("quit\n");
  ASSERT_EQ(run.status, 0) << run.err << run.out;
  EXPECT_FALSE(Exists(kSettingsFile));
  EXPECT_FALSE(Exists(kSettingsPrefs));  // removals create no domain files
  EXPECT_FALSE(Exists(kMarkerPrefs));
}

TEST_F(InstallTest, SuccessLaunchesTheApplicationAndRevealsIt) {
  InstallFixtureApplication();
  StartSessionBus();
  // Both keys are on the list that the cleanup removes, so finding them unchanged at the end shows
  // that a success skips it.
  const std::map<std::string, std::string> settings = {{"admdp", "1"}, {"security", "6"}};
  WriteDomain(kSettingsPrefs, settings);
  WriteDomain(kMarkerPrefs, {{"AdminPassword", "x"}});
  HostRun run = RunHost(CompleteInstallation("succeed"));
  ASSERT_EQ(run.status, 0) << run.err << run.out;

  // The host has already exited: the application was not waited for.
  ASSERT_TRUE(WaitFor([&] { return Exists(marker_path()); })) << run.out << run.err;
  pid_t app = atoi(ReadFile(marker_path()).c_str());
  ASSERT_GT(app, 0);
  // Recorded at once, so that TearDown kills the application even when one of the checks below
  // ends the test.
  strangers_.push_back(app);
  std::string stat = ReadFile("/proc/" + std::to_string(app) + "/stat");
  ASSERT_FALSE(stat.empty()) << "the application is not running";
  // Running (not a zombie), in a session of its own.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string state, ppid, pgrp, session;
  fields >> state >> ppid >> pgrp >> session;
  EXPECT_NE(state, "Z");
  // A process that starts a session leads it, and the session then bears that process's own pid.
  EXPECT_EQ(session, std::to_string(app));
  // The process begins as the shell and becomes sleep only when the script reaches its exec, hence
  // the wait.
  EXPECT_TRUE(WaitFor([&] { return ReadFile("/proc/" + std::to_string(app) + "/cmdline").substr(0, 5) == "sleep"; }));

  ASSERT_TRUE(WaitFor([&] { return !reveals().empty(); })) << ReadFile(fixture_ + "/fm.err");
  EXPECT_EQ(reveals(), "file:///Applications/ParentalControl.localized/Corvista.app/\n");
  EXPECT_FALSE(Exists(kSettingsFile));
  EXPECT_EQ(ReadDomain(kSettingsPrefs), settings);  // nothing removed after a success
  EXPECT_EQ(ReadDomain(kMarkerPrefs).count("AdminPassword"), 1u);
}

// StartSessionBus is not called, so Environment() gives the host no bus address. The reveal has no
// file manager to reach, and neither the launch nor the exit status may depend on it.
TEST_F(InstallTest, SuccessWithoutASessionBusStillLaunches) {
  InstallFixtureApplication();
  HostRun run = RunHost(CompleteInstallation("succeed"));
  ASSERT_EQ(run.status, 0) << run.err << run.out;
  ASSERT_TRUE(WaitFor([&] { return Exists(marker_path()); })) << run.out << run.err;
  strangers_.push_back(atoi(ReadFile(marker_path()).c_str()));
  EXPECT_FALSE(Exists(kSettingsFile));
}

}  // namespace
