#include "platform/IconTheme.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <set>

namespace platform {
namespace {

constexpr size_t kMaxIndexSize = 1u << 20;

struct Folder {
  std::string path;
  uint32_t size = 0, minSize = 0, maxSize = 0, threshold = 2, scale = 1;
  enum { kFixed, kScalable, kThreshold } type = kThreshold;

  bool Matches(uint32_t want) const {
    switch (type) {
      case kFixed: return size == want;
      case kScalable: return minSize <= want && want <= maxSize;
      default: return int64_t(size) - threshold <= int64_t(want) && int64_t(want) <= int64_t(size) + threshold;
    }
  }
  uint32_t Distance(uint32_t want) const {
    uint32_t low = size, high = size;
    if (type == kScalable) low = minSize, high = maxSize;
    if (type == kThreshold) low = size > threshold ? size - threshold : 0, high = size + threshold;
    if (want < low) return low - want;
    if (want > high) return want - high;
    return 0;
  }
};

struct Index {
  std::vector<std::string> inherits;
  std::vector<Folder> folders;
};

std::optional<std::string> ReadIndex(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(kMaxIndexSize + 1, '\0');
  in.read(text.data(), std::streamsize(text.size()));
  text.resize(size_t(in.gcount()));
  if (text.size() > kMaxIndexSize) return std::nullopt;
  return text;
}

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

std::vector<std::string> List(const std::string& value, size_t limit) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= value.size() && items.size() < limit) {
    size_t end = value.find(',', start);
    if (end == std::string::npos) end = value.size();
    std::string item = Trim(value.substr(start, end - start));
    if (!item.empty()) items.push_back(item);
    start = end + 1;
  }
  return items;
}

uint32_t Number(const std::string& value, uint32_t otherwise) {
  if (value.empty() || value.size() > 6 || value.find_first_not_of("0123456789") != std::string::npos) {
    return otherwise;
  }
  return uint32_t(std::strtoul(value.c_str(), nullptr, 10));
}

// A folder name that stays inside its theme.
bool IsSafeFolder(const std::string& name) {
  if (name.empty() || name[0] == '/') return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

Index ParseIndex(const std::string& text) {
  Index index;
  std::vector<std::string> listed;
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> sections;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trim(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      if (line.back() == ']') sections.emplace_back(line.substr(1, line.size() - 2), std::vector<std::pair<std::string, std::string>>{});
      continue;
    }
    size_t equals = line.find('=');
    if (equals == std::string::npos || sections.empty()) continue;
    sections.back().second.emplace_back(Trim(line.substr(0, equals)), Trim(line.substr(equals + 1)));
  }
  for (const auto& [name, entries] : sections) {
    if (name != "Icon Theme") continue;
    for (const auto& [key, value] : entries) {
      if (key == "Inherits") index.inherits = List(value, IconTheme::kMaxThemes);
      if (key == "Directories") listed = List(value, IconTheme::kMaxFolders);
    }
    break;
  }
  std::set<std::string> wanted(listed.begin(), listed.end());
  for (const auto& [name, entries] : sections) {
    if (!wanted.count(name) || !IsSafeFolder(name)) continue;
    wanted.erase(name);
    Folder folder;
    folder.path = name;
    bool sized = false;
    for (const auto& [key, value] : entries) {
      if (key == "Size") folder.size = Number(value, 0), sized = folder.size > 0;
      if (key == "MinSize") folder.minSize = Number(value, 0);
      if (key == "MaxSize") folder.maxSize = Number(value, 0);
      if (key == "Threshold") folder.threshold = Number(value, 2);
      if (key == "Scale") folder.scale = Number(value, 1);
      if (key == "Type") {
        folder.type = value == "Fixed" ? Folder::kFixed : value == "Scalable" ? Folder::kScalable : Folder::kThreshold;
      }
    }
    if (!sized || folder.scale != 1) continue;
    if (folder.minSize == 0) folder.minSize = folder.size;
    if (folder.maxSize == 0) folder.maxSize = folder.size;
    index.folders.push_back(folder);
  }
  return index;
}

bool IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

std::vector<std::string> IconTheme::BaseFolders() { return {"/usr/local/share/icons", "/usr/share/icons"}; }

std::optional<std::string> IconTheme::Find(const std::string& name, uint32_t size, const std::string& theme,
                                           const std::vector<std::string>& baseFolders) {
  if (!IsPlainName(name)) return std::nullopt;
  std::vector<std::string> queue = {theme};
  std::set<std::string> seen;
  for (size_t next = 0; next < queue.size() && seen.size() < kMaxThemes; ++next) {
    const std::string current = queue[next];
    if (!IsPlainName(current) || !seen.insert(current).second) continue;
    Index index;
    bool found = false;
    for (const std::string& base : baseFolders) {
      if (auto text = ReadIndex(base + "/" + current + "/index.theme")) {
        index = ParseIndex(*text);
        found = true;
        break;
      }
    }
    if (found) {
      std::optional<std::string> closest;
      uint32_t best = UINT32_MAX, bestSize = 0;
      for (const Folder& folder : index.folders) {
        for (const std::string& base : baseFolders) {
          const std::string path = base + "/" + current + "/" + folder.path + "/" + name + ".png";
          if (!IsFile(path)) continue;
          if (folder.Matches(size)) return path;
          const uint32_t distance = folder.Distance(size);
          // Between two sizes equally far, the larger one: drawn smaller,
          // an icon keeps its detail.
          if (distance < best || (distance == best && folder.size > bestSize)) {
            best = distance, bestSize = folder.size, closest = path;
          }
        }
      }
      if (closest) return closest;
      for (const std::string& parent : index.inherits) {
        if (parent != kFallbackTheme) queue.push_back(parent);
      }
    }
    // hicolor comes after every theme that inherits it, not in their middle.
    if (next + 1 == queue.size() && current != kFallbackTheme) queue.push_back(kFallbackTheme);
  }
  return std::nullopt;
}

}  // namespace platform
