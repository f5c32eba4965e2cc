#pragma once
// Icons of the desktop's icon theme, found as the freedesktop.org icon
// theme rules find them: the theme's index.theme names its folders and their
// sizes, and the themes it inherits are searched after it. Only PNG icons
// are looked at.
//
// The search starts at the "default" theme and ends with Adwaita and
// hicolor. Each theme's index is read with bounds (its size, its folders,
// the themes it inherits), so a damaged or hostile theme costs little.

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// The PNG file of the icon called name in the first theme that has it, at
// the size nearest to size; nothing when no theme has it. themesRoot is the
// folder that holds the themes.
std::optional<std::string> FindThemeIcon(const std::string& name, uint32_t size,
                                         const std::string& themesRoot = "/usr/share/icons");

// The generic icon of an application, as the desktop shows for a program
// that has no icon of its own.
constexpr const char* kGenericApplicationIcon = "application-x-executable";

}  // namespace platform
