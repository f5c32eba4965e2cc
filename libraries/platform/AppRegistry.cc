/*
 * Finds application bundles by walking the application folders and handing each opened bundle to a
 * visitor. The public queries differ only in their visitor: it moves the bundles it wants into a
 * local result and says whether to go on. No state outlives a call.
 */
#include "platform/AppRegistry.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>

namespace platform {
namespace {

constexpr int kMaxDepth = 3;

// Requires more than four characters, so a bare ".app" with no name before it does not count.
bool EndsWithApp(const std::string& name) {
  return name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".app") == 0;
}

std::vector<std::string> SortedEntries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == ".." || name.empty() || name[0] == '.') continue;
    names.push_back(std::move(name));
  }
  closedir(dir);
  // readdir gives no fixed order, so sorting is what makes the search order repeatable. The
  // comparison is by bytes: "Zed.app" comes before "abc.app".
  std::sort(names.begin(), names.end());
  return names;
}

// Calls visit for each bundle in search order; visit returns false to stop.
void Walk(const std::function<bool(Bundle&)>& visit) {
  std::function<bool(const std::string&, int)> walk = [&](const std::string& folder, int depth) {
    for (const std::string& name : SortedEntries(folder)) {
      std::string path = folder + "/" + name;
      struct stat st;
      // stat follows links, so a link to a folder is walked like a folder; the depth limit ends
      // any loop this makes.
      if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      // An .app folder that fails to open is passed over, not searched as a plain folder.
      // Application folders start at depth 1, so /Applications/a/b/X.app is found at depth 3,
      // while /Applications/a/b/c is not entered.
      if (EndsWithApp(name)) {
        if (auto bundle = Bundle::Open(path); bundle && !visit(*bundle)) return false;
      } else if (depth < kMaxDepth && !walk(path, depth + 1)) {
        return false;
      }
    }
    return true;
  };
  for (const std::string& folder : AppRegistry::Folders()) {
    if (!walk(folder, 1)) return;
  }
}

}  // namespace

std::vector<std::string> AppRegistry::Folders() { return {"/Applications"}; }

std::vector<Bundle> AppRegistry::AllApplications() {
  std::vector<Bundle> all;
  Walk([&](Bundle& bundle) {
    all.push_back(std::move(bundle));
    return true;
  });
  return all;
}

std::vector<Bundle> AppRegistry::ApplicationsForURLScheme(const std::string& scheme) {
  std::vector<Bundle> found;
  Walk([&](Bundle& bundle) {
    if (bundle.HandlesURLScheme(scheme)) found.push_back(std::move(bundle));
    return true;
  });
  return found;
}

std::optional<Bundle> AppRegistry::ApplicationWithIdentifier(const std::string& identifier) {
  std::optional<Bundle> found;
  Walk([&](Bundle& bundle) {
    auto id = bundle.Identifier();
    if (id && strcasecmp(id->c_str(), identifier.c_str()) == 0) {
      found = std::move(bundle);
      // False passes up through each level of the recursion and ends the whole walk, so the first
      // match in search order wins.
      return false;
    }
    return true;
  });
  return found;
}

}  // namespace platform
