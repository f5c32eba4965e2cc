#include "CVUninstaller.h"

#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "CVStatusComment.h"
#include "Corvista/CVLaunchd.h"
#include "MacProxySettings.h"
#include "platform/AppRegistry.h"
#include "platform/FileRemoval.h"
#include "platform/Log.h"
#include "platform/Preferences.h"
#include "platform/PropertyList.h"

using platform::FileRemoval;

namespace {

// The files that the product placed inside each Mozilla-family browser
// folder, in pairs: the second of a pair is removed only when the first was.
struct MozillaPair {
  const char* first;
  const char* second;
};
constexpr MozillaPair kMozillaPairs[] = {
    {"/defaults/pref/custom.js", "locked.prefs"},
    {"/defaults/pref/parentalcontrol.js", "parentalcontrol.cfg"},
};

std::string AppendPathComponent(const std::string& folder, const std::string& component) {
  if (folder.empty()) return component;
  std::string path = folder;
  if (path.back() != '/') path += '/';
  size_t skip = component.find_first_not_of('/');
  if (skip != std::string::npos) path += component.substr(skip);
  return path;
}

std::vector<std::string> SplitAtColons(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(':', start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

// More groups than a user can have (NGROUPS_MAX is 65536); bounds the
// list a damaged group database could make us allocate.
constexpr int kMaxGroups = 65536;

}  // namespace

const std::vector<std::string>& CVUninstaller::OperaFiles() {
  static const std::vector<std::string> files{
      "/Library/Preferences/Opera/operaprefs_fixed.ini",
      "/Library/Preferences/Opera Preferences/operaprefs_fixed.ini",
  };
  return files;
}

std::vector<std::string> CVUninstaller::SupportFolders() {
  return {"/Library/Application Support"};
}

bool CVUninstaller::Run() {
  if (!TakeRootRights()) return false;
  UnloadLaunchdJobs();
  RemoveApplication();
  RemoveApplicationFolder();
  RemoveProxySettings();
  RestoreOperaFiles();
  RemoveMozillaFiles();
  RemovePassword();
  SynchronizeSettings();
  RemovePreferenceFiles();
  RemoveSupportFolders();
  RemoveInstallFolder();
  RestoreStartingUser();
  return true;
}

bool CVUninstaller::IsAdministrator(uid_t uid) {
  passwd entry{}, *found = nullptr;
  std::vector<char> text(16384);
  if (getpwuid_r(uid, &entry, text.data(), text.size(), &found) != 0 || found == nullptr) return false;
  // getgrouplist counts the primary group too; it says how many groups
  // there are when the list is too short.
  std::vector<gid_t> groups(64);
  int count = static_cast<int>(groups.size());
  if (getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) {
    if (count <= static_cast<int>(groups.size()) || count > kMaxGroups) return false;
    groups.resize(count);
    if (getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) return false;
  }
  groups.resize(count);
  for (const char* name : kAdministratorGroups) {
    group g{}, *administrators = nullptr;
    std::vector<char> members(65536);
    if (getgrnam_r(name, &g, members.data(), members.size(), &administrators) != 0 || administrators == nullptr) {
      continue;
    }
    if (std::find(groups.begin(), groups.end(), administrators->gr_gid) != groups.end()) return true;
  }
  return false;
}

bool CVUninstaller::TakeRootRights() {
  startingUid_ = getuid();
  // Effective user id 0 with another real user id is what a start with
  // administrator rights gives us. Without it nothing can be taken and the
  // steps run with the starting user's rights.
  if (startingUid_ != 0 && geteuid() == 0) {
    if (!IsAdministrator(startingUid_)) {
      platform::LogError("bvremove: user %u is not an administrator; nothing was removed",
                         unsigned{startingUid_});
      return false;
    }
    // With effective id 0, setuid sets the real and saved ids too. Should
    // it fail we are still effective root, which most steps need.
    int ignored = setuid(0);
    (void)ignored;
  }
  return true;
}

void CVUninstaller::RestoreStartingUser() {
  if (startingUid_ != 0 && getuid() != startingUid_) {
    int ignored = setuid(startingUid_);
    (void)ignored;
  }
}

void CVUninstaller::UnloadLaunchdJobs() {
  // The service's daemon stands for the whole installation: without it the
  // agent is left alone too.
  if (!FileRemoval::ItemExists(kDaemonPlist)) return;
  int status = CVLaunchdUnload(kDaemonPlist);
  if (status != 0) platform::LogError("launchctl unload service returned: %d", status);
  FileRemoval::RemoveItem(kDaemonPlist);
  if (FileRemoval::ItemExists(kAgentPlist)) CVLaunchdUnloadForUsers(kAgentPlist, 0);
  FileRemoval::RemoveItem(kAgentPlist);
}

void CVUninstaller::RemoveApplication() {
  std::optional<platform::Bundle> application =
      platform::AppRegistry::ApplicationWithIdentifier(kApplicationIdentifier);
  if (!application) return;
  const std::string& path = application->path();
  if (!FileRemoval::RemoveItem(path)) {
    platform::LogError("failed to delete application: %s", path.c_str());
  }
}

void CVUninstaller::RemoveApplicationFolder() {
  if (FileRemoval::ItemExists(kApplicationFolder)) FileRemoval::RemoveItem(kApplicationFolder);
}

void CVUninstaller::RemoveProxySettings() {
  // Only the keys the service set are removed; the switches it turned off
  // (SOCKS, Gopher, automatic configuration and discovery) stay as they are.
  MacProxySettings settings;
  for (const char* key : {kMacProxiesExceptionsList, kMacProxiesHTTPProxy, kMacProxiesHTTPPort,
                          kMacProxiesHTTPEnable, kMacProxiesHTTPSProxy, kMacProxiesHTTPSPort,
                          kMacProxiesHTTPSEnable}) {
    settings.emplace_back(key, nullptr);
  }
  int32_t status = MacProxyIterateSettings(_MacSetProxySettingsCallBack, &settings);
  if (status != 0) {
    platform::LogError("Error while unsetting proxies: %s", CVStatusComment(status).c_str());
  }
}

void CVUninstaller::RestoreOperaFiles() {
  for (const std::string& file : OperaFiles()) {
    std::string backup = file + ".save";
    if (FileRemoval::ItemExists(backup)) {
      rename(backup.c_str(), file.c_str());
    } else if (FileRemoval::ItemExists(file)) {
      FileRemoval::RemoveItem(file);
    }
  }
}

void CVUninstaller::RemoveMozillaFiles() {
  platform::Plist value = platform::Preferences::CopyValue(kBrowsersKey, kSettingsDomain);
  std::optional<std::string> browsers = platform::StringValue(value.get());
  if (!browsers) return;
  for (const std::string& folder : SplitAtColons(*browsers)) {
    // The folder names come from a preference file, so they are taken only
    // as absolute paths without "." or ".." and without links anywhere on
    // the way: nothing but the product's files inside the named folder can
    // be reached (a relative, empty or otherwise odd entry removes nothing).
    for (const MozillaPair& pair : kMozillaPairs) {
      if (FileRemoval::RemoveItemWithoutLinks(AppendPathComponent(folder, pair.first))) {
        FileRemoval::RemoveItemWithoutLinks(AppendPathComponent(folder, pair.second));
      }
    }
  }
}

void CVUninstaller::RemovePassword() {
  platform::Preferences::SetValue(kPasswordKey, nullptr, kPasswordDomain);
  platform::Preferences::Synchronize(kPasswordDomain);
}

void CVUninstaller::SynchronizeSettings() {
  platform::Preferences::Synchronize(kSettingsDomain);
}

void CVUninstaller::RemovePreferenceFiles() {
  FileRemoval::RemoveItem(platform::Preferences::PathForDomain(kSettingsDomain));
  FileRemoval::RemoveItem(platform::Preferences::PathForDomain(kPasswordDomain));
}

void CVUninstaller::RemoveSupportFolders() {
  for (const std::string& folder : SupportFolders()) {
    FileRemoval::RemoveItem(AppendPathComponent(folder, kSupportFolderName));
  }
}

void CVUninstaller::RemoveInstallFolder() {
  std::string path = AppendPathComponent(kInstallParent, kInstallFolderName);
  int error = 0;
  // A folder that is already gone (a second run) is not a failed deletion.
  if (!FileRemoval::RemoveItem(path, nullptr, &error) && error != ENOENT) {
    platform::LogError("deletion of corvista directory failed!");
  }
}
