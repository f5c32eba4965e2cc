/*
 * Opens application bundles and answers questions from their information dictionary. Open is the
 * one way in: ForExecutable only cuts the bundle's path out of an executable's path and passes it
 * on. A Bundle therefore has a dictionary at its root for the getters to query, and a missing key
 * yields nothing or a fallback.
 */
#include "platform/Bundle.h"

#include <strings.h>
#include <sys/stat.h>

namespace platform {
namespace {

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Ignores trailing slashes: "/a/B.app/" gives "B.app". A path of slashes alone, or an empty one,
// is returned unchanged.
std::string LastComponent(const std::string& path) {
  size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return path;
  size_t start = path.find_last_of('/', end);
  return path.substr(start == std::string::npos ? 0 : start + 1,
                     end - (start == std::string::npos ? 0 : start + 1) + 1);
}

std::optional<std::string> FourCharCode(const std::optional<std::string>& value) {
  if (!value || value->size() != 4) return std::nullopt;
  return value;
}

}  // namespace

std::optional<Bundle> Bundle::Open(const std::string& path) {
  if (path.empty() || !IsFolder(path)) return std::nullopt;
  // Trailing slashes go, so that one folder has one spelling in path() and in the paths built from
  // it; "/" itself is kept.
  std::string folder = path;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  Plist info = ReadPlistFile(folder + "/Contents/Info.plist");
  if (!IsDict(info.get())) return std::nullopt;
  return Bundle(folder, std::move(info));
}

std::optional<Bundle> Bundle::ForExecutable(const std::string& exe) {
  // .../X.app/Contents/MacOS/exe
  size_t macos = exe.rfind("/Contents/MacOS/");
  // rfind takes the last match, so with nested bundles the innermost one is chosen. A match at 0
  // would leave an empty bundle path.
  if (macos == std::string::npos || macos == 0) return std::nullopt;
  // The marker is 16 characters long. In "/A.app/Contents/MacOS/b" it starts at 6, the
  // executable's name at 22, and the bundle path is the first 6 characters.
  if (exe.find('/', macos + 16) != std::string::npos) return std::nullopt;
  if (macos + 16 >= exe.size()) return std::nullopt;
  return Open(exe.substr(0, macos));
}

std::optional<std::string> Bundle::InfoString(const char* key) const {
  return DictString(info_.get(), key);
}

std::optional<std::string> Bundle::Identifier() const { return InfoString("CFBundleIdentifier"); }

std::string Bundle::DisplayName() const {
  for (const char* key : {"CFBundleDisplayName", "CFBundleName"}) {
    auto name = InfoString(key);
    if (name && !name->empty()) return *name;
  }
  std::string name = LastComponent(path_);
  // This comparison heeds case, so a folder "X.APP" keeps its ending in the name.
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".app") == 0) name.resize(name.size() - 4);
  return name;
}

std::optional<std::string> Bundle::ExecutablePath() const {
  auto exe = InfoString("CFBundleExecutable");
  // The value must be a single file name; a slash or a dot name would lead out of Contents/MacOS.
  if (!exe || exe->empty() || exe->find('/') != std::string::npos || *exe == "." || *exe == "..") {
    return std::nullopt;
  }
  return path_ + "/Contents/MacOS/" + *exe;
}

std::string Bundle::ResourcePath(const std::string& name) const {
  return path_ + "/Contents/Resources/" + name;
}

std::optional<std::string> Bundle::PackageType() const {
  return FourCharCode(InfoString("CFBundlePackageType"));
}

std::optional<std::string> Bundle::Signature() const {
  return FourCharCode(InfoString("CFBundleSignature"));
}

bool Bundle::HandlesURLScheme(const std::string& scheme) const {
  plist_t types = DictItem(info_.get(), "CFBundleURLTypes");
  if (!IsArray(types)) return false;
  for (uint32_t i = 0; i < plist_array_get_size(types); i++) {
    plist_t schemes = DictItem(plist_array_get_item(types, i), "CFBundleURLSchemes");
    // An entry of the wrong shape is skipped, and later entries can still declare the scheme.
    if (!IsArray(schemes)) continue;
    for (uint32_t j = 0; j < plist_array_get_size(schemes); j++) {
      auto value = StringValue(plist_array_get_item(schemes, j));
      if (value && strcasecmp(value->c_str(), scheme.c_str()) == 0) return true;
    }
  }
  return false;
}

}  // namespace platform
