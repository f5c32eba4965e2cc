#pragma once
// Application bundles in their macOS layout:
//
//   X.app/Contents/Info.plist          the information dictionary
//   X.app/Contents/MacOS/<exe>         CFBundleExecutable
//   X.app/Contents/Resources/...       resources
//
// A Bundle is a value: the bundle's absolute path and its parsed
// information dictionary. Thread-compatible.

#include <optional>
#include <string>

#include "platform/PropertyList.h"

namespace platform {

class Bundle {
 public:
  // Opens the bundle folder at path; nothing when it is not a folder or its
  // Info.plist is missing or damaged.
  static std::optional<Bundle> Open(const std::string& path);
  // The bundle whose executable is exe, found by the layout
  // X.app/Contents/MacOS/exe; nothing when the path does not have it.
  static std::optional<Bundle> ForExecutable(const std::string& exe);

  Bundle(Bundle&&) = default;
  Bundle& operator=(Bundle&&) = default;

  const std::string& path() const { return path_; }
  plist_t info() const { return info_.get(); }

  std::optional<std::string> Identifier() const;   // CFBundleIdentifier
  std::optional<std::string> InfoString(const char* key) const;
  // CFBundleDisplayName, else CFBundleName, else the folder name without ".app".
  std::string DisplayName() const;
  // Contents/MacOS/<CFBundleExecutable>, when the key is present.
  std::optional<std::string> ExecutablePath() const;
  // Contents/Resources/<name>.
  std::string ResourcePath(const std::string& name) const;
  // CFBundlePackageType and CFBundleSignature (four characters each, or nothing).
  std::optional<std::string> PackageType() const;
  std::optional<std::string> Signature() const;
  // Whether CFBundleURLTypes declares the scheme in any CFBundleURLSchemes
  // (compared without regard to case).
  bool HandlesURLScheme(const std::string& scheme) const;

 private:
  Bundle(std::string path, Plist info) : path_(std::move(path)), info_(std::move(info)) {}
  std::string path_;
  Plist info_;
};

}  // namespace platform
