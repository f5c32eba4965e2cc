#pragma once
// Icons by name from the installed icon themes, in the layout that desktop
// themes share: <base>/<theme>/index.theme lists the theme's folders with
// the size of the icons each holds and the themes it inherits from; an icon
// is <base>/<theme>/<folder>/<name>.png. A theme is searched before the
// themes it inherits from, and "hicolor" last; within a theme a folder of
// exactly the size asked for wins, else the closest size. Only PNG icons
// are taken (the images the platform decodes).
//
// The walk is bounded whatever the themes hold: at most kMaxThemes themes,
// kMaxFolders folders of each, index files of at most 1 MiB. Every call
// reads the files afresh; thread-safe.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class IconTheme {
 public:
  static constexpr const char* kDefaultTheme = "Adwaita";
  static constexpr const char* kFallbackTheme = "hicolor";
  static constexpr size_t kMaxThemes = 12;
  static constexpr size_t kMaxFolders = 1024;

  // The folders that hold themes, in search order.
  static std::vector<std::string> BaseFolders();

  // The path of the icon named name (no extension) closest to size pixels,
  // starting at theme; nothing when no theme has it.
  static std::optional<std::string> Find(const std::string& name, uint32_t size,
                                         const std::string& theme = kDefaultTheme,
                                         const std::vector<std::string>& baseFolders = BaseFolders());
};

}  // namespace platform
