/*
 * Finds the PNG of a named icon by walking the themes under one root breadth first, starting at
 * "default". FindThemeIcon keeps the queue of themes, and ReadTheme turns each index.theme into
 * usable folders and the names of parent themes. The first theme that has the icon ends the
 * search, even if a later one holds a closer size. Theme and icon names are checked before they
 * become part of a path.
 */
#include "platform/IconTheme.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <vector>

#include "platform/RegularFile.h"

namespace platform {
namespace {

constexpr size_t kMaxIndexSize = 1u << 20;  // Adwaita's is about 20 KB
constexpr size_t kMaxFolders = 4096;
constexpr size_t kMaxThemes = 16;

struct Folder {
  std::string path;
  uint32_t size = 0;
};

struct Theme {
  std::vector<Folder> folders;
  std::vector<std::string> inherits;
};

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    // Empty items, as between two commas, are dropped, so ReadTheme can look at the first
    // character of each path.
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

// Keeps a name to a single path component, so it cannot lead out of the folder it is appended to.
bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::optional<Theme> ReadTheme(const std::string& root, const std::string& name) {
  if (!IsPlainName(name)) return std::nullopt;
  // Only a regular file, opened without blocking: a pipe in its place
  // cannot hold the search up.
  std::string text;
  if (ReadRegularFile(root + "/" + name + "/index.theme", kMaxIndexSize, &text) != ReadFileStatus::kOK)
    return std::nullopt;

  // The groups of the index: [Icon Theme] and one per folder.
  std::map<std::string, std::map<std::string, std::string>> groups;
  std::string group;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // "[24x24/apps]" gives "24x24/apps". Without a "]" the length is huge and substr takes the
      // rest of the line.
      group = line.substr(1, line.find(']') - 1);
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // Blanks on either side of '=' are not part of the key or the value.
    std::string key = line.substr(0, eq);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    size_t value = line.find_first_not_of(" \t", eq + 1);
    // Other keys are dropped here, so a long index does not fill the map with entries nobody
    // reads.
    if (group == "Icon Theme" || key == "Size") {
      groups[group][key] = value == std::string::npos ? "" : line.substr(value);
    }
  }
  Theme theme;
  const auto& head = groups["Icon Theme"];
  if (auto it = head.find("Directories"); it != head.end()) {
    for (const std::string& path : SplitList(it->second)) {
      if (theme.folders.size() >= kMaxFolders) break;
      if (path.find("..") != std::string::npos || path[0] == '/') continue;
      auto g = groups.find(path);
      if (g == groups.end()) continue;
      auto size = g->second.find("Size");
      if (size == g->second.end()) continue;
      // strtoul gives 0 for text that does not start with a number, and the next check rejects it.
      unsigned long value = strtoul(size->second.c_str(), nullptr, 10);
      if (value == 0 || value > 4096) continue;
      theme.folders.push_back({path, static_cast<uint32_t>(value)});
    }
  }
  if (auto it = head.find("Inherits"); it != head.end()) theme.inherits = SplitList(it->second);
  return theme;
}

// stat follows links, so an icon that is a link to a regular file counts.
bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::optional<std::string> FindThemeIcon(const std::string& name, uint32_t size, const std::string& themesRoot) {
  if (!IsPlainName(name)) return std::nullopt;
  // Breadth first from the default theme, each theme once, up to
  // kMaxThemes of them, then the themes every desktop falls back to, however
  // many themes came before.
  std::vector<std::string> queue = {"default"};
  std::vector<std::string> seen;
  bool fallbacks = false;
  for (size_t at = 0;; ++at) {
    if (!fallbacks && (at == queue.size() || seen.size() >= kMaxThemes)) {
      fallbacks = true;
      // Drops the themes still waiting. If "default" inherits 40 themes without parents or the
      // icon, it and the first 15 are searched, then the fallbacks.
      queue.resize(at);
      queue.insert(queue.end(), {"Adwaita", "hicolor"});
    }
    if (at == queue.size()) break;
    // Copied, because push_back below may move the queue's elements.
    const std::string theme = queue[at];
    if (std::find(seen.begin(), seen.end(), theme) != seen.end()) continue;
    seen.push_back(theme);
    auto index = ReadTheme(themesRoot, theme);
    if (!index) continue;
    std::optional<std::string> best;
    uint32_t bestDistance = UINT32_MAX;
    for (const Folder& folder : index->folders) {
      uint32_t distance = folder.size > size ? folder.size - size : size - folder.size;
      // A tie keeps the folder listed first. For size 32 and folders of 16, 48 and 24 that all
      // have the icon, the distances are 16, 16 and 8: 48 is skipped and 24 wins.
      if (distance >= bestDistance) continue;
      std::string path = themesRoot + "/" + theme + "/" + folder.path + "/" + name + ".png";
      if (!IsRegularFile(path)) continue;
      best = path;
      bestDistance = distance;
      if (distance == 0) break;
    }
    if (best) return best;
    if (fallbacks) continue;
    for (const std::string& parent : index->inherits) {
      // Holds the queue to 64 names, repeats included, however long the lists of parents are.
      if (queue.size() < kMaxThemes * 4) queue.push_back(parent);
    }
  }
  return std::nullopt;
}

}  // namespace platform
