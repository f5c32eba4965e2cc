#pragma once
// The registry of installed applications: every application bundle (*.app)
// under the application folders, read afresh on each call (nothing cached,
// so bundles added or removed are seen at once). Folders are searched up to
// three levels deep, never inside a bundle, in name order.
//
// The default folder is "/Applications"; tests run in a private mount
// namespace and place their bundles there.

#include <optional>
#include <string>
#include <vector>

#include "platform/Bundle.h"

namespace platform {

class AppRegistry {
 public:
  // The folders searched, in order.
  static std::vector<std::string> Folders();

  // Every application bundle, in search order.
  static std::vector<Bundle> AllApplications();
  // Applications whose Info.plist declares the URL scheme (e.g. "http").
  static std::vector<Bundle> ApplicationsForURLScheme(const std::string& scheme);
  // The first application with this bundle identifier (compared without
  // regard to case), or nothing.
  static std::optional<Bundle> ApplicationWithIdentifier(const std::string& identifier);
};

}  // namespace platform
