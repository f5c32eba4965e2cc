/*
 * Builds a throwaway system for the uninstaller's tests and reads back what happened to it. SetUp
 * mounts empty memory file systems over the folders the product uses and puts recording scripts in
 * place of launchctl and sudo; the Install methods then fill the folders, and the remaining
 * helpers read the results. TearDown ends the started processes and undoes the mounts in reverse.
 * The mounts vanish with their contents, but changes to /usr/bin and /etc stay for the next test,
 * so SetUp writes the scripts anew and AddAccounts checks for its earlier work.
 */
#include "UninstallSandbox.h"

#include <errno.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/PropertyList.h"

namespace fs = std::filesystem;

namespace uninstaller_test {

// Set by the test main in the process that runs the tests. While it is false, the process list may
// show login windows that no test started, so tests that compare per-user calls skip themselves.
bool gOwnProcessNamespace = false;

namespace {

constexpr const char* kFreshFolders[] = {"/Library", "/Applications", "/usr/local",
                                         SandboxTest::kRecordFolder};

// Records "<name>\t<arg>\t<arg>..." per call and the caller's real uid.
constexpr const char kStandIn[] = R"(#!/bin/bash
rec=/tmp/bvremove-record
name=${0##*/}
{ printf '%s' "$name"; for a in "$@"; do printf '\t%s' "$a"; done; printf '\n'; } >> "$rec/calls"
id -ru >> "$rec/ruids"
status=0
[ -r "$rec/$name.status" ] && status=$(cat "$rec/$name.status")
exit "$status"
)";

std::string Plist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n" +
         body + "\n</plist>\n";
}

// Writes twelve keys. The tests rely on this number and on the five that survive removal, so a key
// added here also changes their expectations.
std::string ProxiesXml(const std::string& host, int port) {
  std::string p = std::to_string(port);
  return "<key>Proxies</key><dict>"
         "<key>ExceptionsList</key><array><string>127.0.0.1</string></array>"
         "<key>FTPPassive</key><integer>1</integer>"
         "<key>GopherEnable</key><integer>0</integer>"
         "<key>HTTPEnable</key><integer>1</integer>"
         "<key>HTTPPort</key><integer>" + p + "</integer>"
         "<key>HTTPProxy</key><string>" + host + "</string>"
         "<key>HTTPSEnable</key><integer>1</integer>"
         "<key>HTTPSPort</key><integer>" + p + "</integer>"
         "<key>HTTPSProxy</key><string>" + host + "</string>"
         "<key>ProxyAutoConfigEnable</key><integer>0</integer>"
         "<key>ProxyAutoDiscoveryEnable</key><integer>0</integer>"
         "<key>SOCKSEnable</key><integer>0</integer>"
         "</dict>";
}

// A set does not hold its services but links to them by path, such as /NetworkServices/SVC-A. Two
// sets can therefore name the same service, and a change made through one is seen through the
// other.
std::string SetXml(const std::string& id, const std::vector<std::string>& services) {
  std::string order, links;
  for (const std::string& s : services) {
    order += "<string>" + s + "</string>";
    links += "<key>" + s + "</key><dict><key>__LINK__</key><string>/NetworkServices/" + s +
             "</string></dict>";
  }
  return "<key>" + id + "</key><dict><key>Network</key><dict>"
         "<key>Global</key><dict><key>IPv4</key><dict><key>ServiceOrder</key><array>" + order +
         "</array></dict></dict><key>Service</key><dict>" + links + "</dict></dict>"
         "<key>UserDefinedName</key><string>" + id + "</string></dict>";
}

}  // namespace

// Works only where BV_SANDBOX is set, because the mounts and scripts cover real system paths. The
// skip returns from this method alone: a derived SetUp goes on after it, but the test body does
// not run.
void SandboxTest::SetUp() {
  if (!getenv("BV_SANDBOX")) {
    GTEST_SKIP() << "needs the sandbox (scripts/sandbox): works on /Library, /Applications, "
                    "/usr/local and /bin/launchctl";
  }
  for (const char* folder : kFreshFolders) {
    // The mount point must exist before something can be mounted on it.
    fs::create_directories(folder);
    ASSERT_EQ(mount("bvremove-test", folder, "tmpfs", 0, "mode=0755"), 0)
        << folder << ": " << strerror(errno);
    // Noted only after the mount has worked. If a later one fails, the assertion leaves SetUp, and
    // TearDown undoes just the mounts that were made.
    mounts_.push_back(folder);
  }
  ASSERT_EQ(chmod(kRecordFolder, 0777), 0);
  // This folder is not one of the fresh mounts, so the script outlives the test. Writing it in
  // each SetUp also brings launchctl back after a test that called RemoveLaunchctl.
  WriteFile("/usr/bin/launchctl", kStandIn, 0755);  // "/bin" is "/usr/bin" here
  WriteFile("/usr/bin/sudo", kStandIn, 0755);
  ASSERT_TRUE(Exists("/bin/launchctl"));
  // Both record files are made in advance and writable for all, so that a script run under another
  // user id can append to them.
  WriteFile(std::string(kRecordFolder) + "/calls", "", 0666);
  WriteFile(std::string(kRecordFolder) + "/ruids", "", 0666);
}

void SandboxTest::TearDown() {
  // The login windows run from an executable inside the record folder, so they go before the
  // mounts. A detached file system would otherwise live on until its last user ends. waitpid keeps
  // the killed children from staying behind as zombies.
  for (pid_t child : children_) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  children_.clear();
  // Reverse order matters because MakeReadOnly puts its mounts inside the earlier ones.
  for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
  mounts_.clear();
}

bool SandboxTest::RequireOwnProcessNamespace() { return gOwnProcessNamespace; }

// Turns each line of the record into one call, split at tabs. The part after the last tab is kept
// even when it is empty, so a line ending in "a b" and a tab gives "a b" and then "", and a
// trailing empty argument is not lost. An argument that holds a tab or a line break could not be
// told from several.
std::vector<SandboxTest::Call> SandboxTest::RecordedCalls() {
  std::vector<Call> calls;
  std::istringstream lines(ReadFile(std::string(kRecordFolder) + "/calls"));
  std::string line;
  while (std::getline(lines, line)) {
    Call call;
    size_t start = 0;
    for (;;) {
      size_t tab = line.find('\t', start);
      call.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    calls.push_back(call);
  }
  return calls;
}

// Line n belongs to call n only while both record files are emptied together. After a test clears
// just the calls, the earlier ids are still listed here.
std::vector<std::string> SandboxTest::RecordedRealUids() {
  std::vector<std::string> uids;
  std::istringstream lines(ReadFile(std::string(kRecordFolder) + "/ruids"));
  std::string line;
  while (std::getline(lines, line)) uids.push_back(line);
  return uids;
}

// The script reads this file at each start and exits with the number; without the file it exits
// with 0. An exit status keeps only eight bits, so use 0 to 255.
void SandboxTest::SetLaunchctlStatus(int status) {
  WriteFile(std::string(kRecordFolder) + "/launchctl.status", std::to_string(status), 0644);
}

void SandboxTest::RemoveLaunchctl() { ASSERT_EQ(unlink("/usr/bin/launchctl"), 0); }

pid_t SandboxTest::StartLoginWindow(uid_t uid) {
  std::string exe = std::string(kRecordFolder) + "/bin/loginwindow";
  if (!Exists(exe)) {
    MakeFolder(std::string(kRecordFolder) + "/bin");
    // The kernel takes a process's short name from the executed file, not from its first argument,
    // so sleep has to be copied under the name loginwindow.
    fs::copy_file("/bin/sleep", exe);
    chmod(exe.c_str(), 0755);
  }
  pid_t pid = fork();
  if (pid == 0) {
    // The group must change first: once setuid has given up root's rights, setgid would fail. The
    // user id serves as the group id too.
    if (setgid(uid) != 0 || setuid(uid) != 0) _exit(126);
    execl(exe.c_str(), "loginwindow", "300", static_cast<char*>(nullptr));
    _exit(127);
  }
  EXPECT_GT(pid, 0);
  children_.push_back(pid);
  // Wait until the child has become the login window.
  std::string comm = "/proc/" + std::to_string(pid) + "/comm";
  // Until execl has run, the child still carries the test program's name, and a search for login
  // windows would miss it. The loop tries up to 2000 times with a pause of 1 ms, so about two
  // seconds; the check after it then reports a child that never changed.
  for (int i = 0; i < 2000 && ReadFile(comm) != "loginwindow\n"; ++i) {
    struct timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
  }
  EXPECT_EQ(ReadFile(comm), "loginwindow\n");
  return pid;
}

// Replaces the file and makes missing parent folders. The mode is set by chmod, so the umask
// cannot narrow it. A failed assertion returns from this helper only, and the caller goes on.
void SandboxTest::WriteFile(const std::string& path, const std::string& text, mode_t mode) {
  fs::create_directories(fs::path(path).parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    ASSERT_TRUE(out.good()) << path;
  }
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// A missing file gives an empty string, the same as an empty file; use Exists where the difference
// matters.
std::string SandboxTest::ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool SandboxTest::Exists(const std::string& path) {
  // lstat looks at the entry itself, so a link counts as present even if its target is gone.
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

void SandboxTest::MakeFolder(const std::string& path) { fs::create_directories(path); }

void SandboxTest::MakeReadOnly(const std::string& path) {
  // Binding the folder onto itself makes it a mount point of its own. A read-only flag has no
  // effect on a first bind, which is why the second call remounts it. The mount is noted between
  // the two calls, so it is undone even if the remount fails.
  ASSERT_EQ(mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr), 0) << strerror(errno);
  mounts_.push_back(path);
  ASSERT_EQ(mount(nullptr, path.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0)
      << strerror(errno);
}

void SandboxTest::InstallLaunchdJobs(bool daemon, bool agent) {
  if (daemon) {
    WriteFile("/Library/LaunchDaemons/com.brevak.control.service.plist",
              Plist("<dict><key>Label</key><string>com.brevak.control.service</string></dict>"));
  } else {
    MakeFolder("/Library/LaunchDaemons");
  }
  if (agent) {
    WriteFile("/Library/LaunchAgents/com.brevak.control.agent.plist",
              Plist("<dict><key>Label</key><string>com.brevak.control.agent</string></dict>"));
  }
}

void SandboxTest::InstallApplication() {
  const std::string app = "/Applications/ParentalControl.localized/Corvista.app";
  WriteFile(app + "/Contents/Info.plist",
            Plist("<dict><key>CFBundleIdentifier</key><string>com.brevak.parental-control</string>"
                  "<key>CFBundleExecutable</key><string>Corvista</string></dict>"));
  WriteFile(app + "/Contents/MacOS/Corvista", "#!/bin/sh\n", 0755);
  WriteFile(app + "/Contents/Resources/en.lproj/Localizable.strings", "x");
  WriteFile("/Applications/ParentalControl.localized/.localized/en.strings", "x");
  // An unrelated application stays.
  WriteFile("/Applications/Other.app/Contents/Info.plist",
            Plist("<dict><key>CFBundleIdentifier</key><string>com.example.other</string></dict>"));
}

void SandboxTest::InstallNetworkPreferences() {
  // Two locations; service C has no Proxies entity and is visited first.
  std::string services =
      "<key>NetworkServices</key><dict>"
      "<key>SVC-A</key><dict>" + ProxiesXml("127.0.0.1", 8080) +
      "<key>UserDefinedName</key><string>Ethernet</string></dict>"
      "<key>SVC-B</key><dict>" + ProxiesXml("127.0.0.1", 8080) +
      "<key>UserDefinedName</key><string>Wi-Fi</string></dict>"
      "<key>SVC-C</key><dict><key>UserDefinedName</key><string>Bluetooth</string></dict>"
      "</dict>";
  std::string sets = "<key>Sets</key><dict>" + SetXml("SET1", {"SVC-A", "SVC-B"}) +
                     SetXml("SET2", {"SVC-B", "SVC-C"}) + "</dict>";
  WriteFile("/Library/Preferences/SystemConfiguration/preferences.plist",
            Plist("<dict><key>CurrentSet</key><string>/Sets/SET1</string>" + services + sets +
                  "</dict>"));
}

// With backups, each folder holds both files with different texts, so a test can tell a restored
// file from an untouched one.
void SandboxTest::InstallOperaFiles(bool withBackups) {
  for (const char* folder : {"/Library/Preferences/Opera", "/Library/Preferences/Opera Preferences"}) {
    std::string file = std::string(folder) + "/operaprefs_fixed.ini";
    WriteFile(file, "product");
    if (withBackups) WriteFile(file + ".save", std::string("backup of ") + folder);
  }
}

// The browser's own two files are written whatever the flags say. A false flag leaves a file out
// but does not delete one from an earlier call.
void SandboxTest::InstallBrowser(const std::string& folder, bool customJs, bool lockedPrefs,
                                 bool parentalJs, bool parentalCfg) {
  WriteFile(folder + "/firefox", "#!/bin/sh\n", 0755);
  WriteFile(folder + "/defaults/pref/channel-prefs.js", "keep");
  if (customJs) WriteFile(folder + "/defaults/pref/custom.js", "product");
  if (lockedPrefs) WriteFile(folder + "/locked.prefs", "product");
  if (parentalJs) WriteFile(folder + "/defaults/pref/parentalcontrol.js", "product");
  if (parentalCfg) WriteFile(folder + "/parentalcontrol.cfg", "product");
}

// The argument is the XML of the value, tags included, so a caller can choose its type; an empty
// one leaves the browsers key out.
void SandboxTest::InstallPreferences(const std::string& browsersXml) {
  std::string browsers = browsersXml.empty() ? "" : "<key>browsers</key>" + browsersXml;
  WriteFile("/Library/Preferences/com.brevak.control.plist",
            Plist("<dict>" + browsers + "<key>security</key><string>2</string></dict>"));
  WriteFile("/Library/Preferences/com.tarnovelle.corvista.plist",
            Plist("<dict><key>AdminPassword</key><string>da39a3ee5e6b4b0d3255bfef95601890afd80709"
                  "</string><key>Question</key><string>q</string></dict>"));
}

void SandboxTest::InstallSupportAndInstallFolders() {
  WriteFile("/Library/Application Support/net.brevak.corvista/lists/black.bvl", "list");
  WriteFile("/Library/Application Support/Other/keep", "keep");
  WriteFile("/usr/local/corvista/lib/service.jar", "jar");
  WriteFile("/usr/local/corvista/bin/bvagent", "agent", 0755);
  // This link leads out of the install folder. Removal has to delete the link itself, since
  // following it would empty a folder that must stay.
  fs::create_directory_symlink("/Library/Application Support/Other", "/usr/local/corvista/link");
  WriteFile("/usr/local/bin/keep", "keep");
}

namespace {

// Adds member to the group named name in /etc/group, making the group
// (with gid) when there is none.
void AddGroupMember(const std::string& name, gid_t gid, const std::string& member) {
  std::ifstream in("/etc/group");
  std::string line, text;
  bool found = false;
  while (std::getline(in, line)) {
    // The colon belongs to the comparison, or "sudo" would also match a group whose name merely
    // starts that way. A group found here keeps its own number; gid is used only for a new line.
    if (line.rfind(name + ":", 0) == 0) {
      found = true;
      // An empty member list ends in a colon and needs no comma: "sudo:x:27:" becomes
      // "sudo:x:27:bvsudo", while a list with a member gets ",bvsudo".
      if (!member.empty()) line += (line.back() == ':' ? "" : ",") + member;
    }
    text += line + "\n";
  }
  if (!found) text += name + ":x:" + std::to_string(gid) + ":" + member + "\n";
  std::ofstream("/etc/group", std::ios::trunc) << text;
}

}  // namespace

// Makes one account for each way of being an administrator that the tests cover: listed in sudo,
// listed in wheel, or having admin as primary group without being listed there. The fourth account
// has none of these.
void SandboxTest::AddAccounts() {
  if (getpwuid(kSudoMember) != nullptr) return;  // added by an earlier test
  struct Account {
    const char* name;
    uid_t uid;
    gid_t primary;
  } accounts[] = {{"bvsudo", kSudoMember, kSudoMember},
                  {"bvwheel", kWheelMember, kWheelMember},
                  {"bvadmin", kAdminByPrimaryGroup, 2191},
                  {"bvchild", kOrdinaryUser, kOrdinaryUser}};
  std::ofstream passwd("/etc/passwd", std::ios::app);
  for (const Account& a : accounts) {
    passwd << a.name << ":x:" << a.uid << ":" << a.primary << "::/nonexistent:/bin/false\n";
  }
  passwd.close();
  AddGroupMember("sudo", 27, "bvsudo");
  AddGroupMember("wheel", 2190, "bvwheel");
  AddGroupMember("admin", 2191, "");
  for (const Account& a : accounts) {
    // Accounts whose primary group has their own number need a group line of their own. The one
    // with primary group 2191 is left out, since that is the admin group added above.
    if (a.primary == a.uid) AddGroupMember(a.name, a.primary, "");
  }
}

void SandboxTest::InstallProduct() {
  InstallLaunchdJobs(true, true);
  InstallApplication();
  InstallNetworkPreferences();
  InstallOperaFiles(true);
  InstallBrowser(kFirefox, true, true, true, true);
  // This browser comes without custom.js, so after a whole run its locked.prefs is still there.
  InstallBrowser(kSeaMonkey, false, true, true, true);
  InstallPreferences(std::string("<string>") + kFirefox + ":" + kSeaMonkey + "</string>");
  InstallSupportAndInstallFolders();
}

std::vector<std::string> SandboxTest::ProxyKeys(const std::string& service) {
  std::vector<std::string> keys;
  platform::Plist prefs =
      platform::ReadPlistFile("/Library/Preferences/SystemConfiguration/preferences.plist");
  plist_t services = platform::DictItem(prefs.get(), "NetworkServices");
  plist_t entity = platform::DictItem(platform::DictItem(services, service.c_str()), "Proxies");
  // A service without proxy settings gives an empty list, just as one whose settings hold no keys.
  if (!platform::IsDict(entity)) return keys;
  plist_dict_iter it = nullptr;
  plist_dict_new_iter(entity, &it);
  for (;;) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(entity, it, &key, &value);
    if (!key) break;
    // The library hands over each key as allocated memory, so it is copied and then freed here, as
    // is the iterator after the loop. The value still belongs to the tree that prefs owns and must
    // not be freed.
    keys.emplace_back(key);
    free(key);
  }
  free(it);
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace uninstaller_test
