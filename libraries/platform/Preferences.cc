#include "platform/Preferences.h"

#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <unistd.h>

#include "platform/Log.h"

namespace platform {
namespace {

constexpr const char kPreferencesFolder[] = "/Library/Preferences";
// Machine-wide preferences are readable by every user, as on macOS.
constexpr mode_t kNewDomainMode = 0644;

// Identity of the file a cached copy was read from, so that a copy is
// refreshed when another process replaced the file.
struct FileStamp {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  struct timespec mtime = {};
  mode_t mode = 0;

  bool operator==(const FileStamp& other) const {
    if (exists != other.exists) return false;
    if (!exists) return true;
    return dev == other.dev && ino == other.ino && size == other.size &&
           mtime.tv_sec == other.mtime.tv_sec && mtime.tv_nsec == other.mtime.tv_nsec;
  }
};

struct Domain {
  FileStamp stamp;
  bool loaded = false;
  Plist onDisk;  // always a dictionary once loaded
  // Changes not yet written: key -> new value, or null for a removal.
  std::map<std::string, Plist> pending;
};

std::mutex sMutex;
std::map<std::string, Domain>* sDomains = new std::map<std::string, Domain>;  // never destroyed

// A domain name becomes a file name: refuse anything that could leave the
// preferences folder or name a hidden file.
bool ValidDomain(const std::string& domain) {
  return !domain.empty() && domain[0] != '.' && domain.find('/') == std::string::npos &&
         domain.find('\0') == std::string::npos;
}

FileStamp StampOf(const std::string& path) {
  FileStamp stamp;
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    stamp.exists = true;
    stamp.dev = st.st_dev;
    stamp.ino = st.st_ino;
    stamp.size = st.st_size;
    stamp.mtime = st.st_mtim;
    stamp.mode = st.st_mode & 07777;
  }
  return stamp;
}

// Brings the cached copy of the file up to date. A missing or damaged file
// reads as an empty domain. Called with sMutex held.
void Refresh(const std::string& domain, Domain& d) {
  std::string path = Preferences::PathForDomain(domain);
  FileStamp stamp = StampOf(path);
  if (d.loaded && stamp == d.stamp) return;
  Plist contents;
  if (stamp.exists) {
    std::string error;
    contents = ReadPlistFile(path, &error);
    if (contents && !IsDict(contents.get())) contents.reset();
    if (!contents) LogError("Preferences: ignoring unreadable %s: %s", path.c_str(), error.c_str());
  }
  d.onDisk = contents ? std::move(contents) : NewDict();
  d.stamp = stamp;
  d.loaded = true;
}

}  // namespace

std::string Preferences::PathForDomain(const std::string& domain) {
  return std::string(kPreferencesFolder) + "/" + domain + ".plist";
}

Plist Preferences::CopyValue(const std::string& key, const std::string& domain) {
  if (!ValidDomain(domain)) return nullptr;
  std::lock_guard<std::mutex> lock(sMutex);
  Domain& d = (*sDomains)[domain];
  auto change = d.pending.find(key);
  if (change != d.pending.end()) {
    return change->second ? CopyPlist(change->second.get()) : nullptr;
  }
  Refresh(domain, d);
  plist_t item = DictItem(d.onDisk.get(), key.c_str());
  return item ? CopyPlist(item) : nullptr;
}

void Preferences::SetValue(const std::string& key, Plist value, const std::string& domain) {
  if (!ValidDomain(domain)) return;
  std::lock_guard<std::mutex> lock(sMutex);
  (*sDomains)[domain].pending[key] = std::move(value);
}

bool Preferences::Synchronize(const std::string& domain) {
  if (!ValidDomain(domain)) return false;
  std::lock_guard<std::mutex> lock(sMutex);
  Domain& d = (*sDomains)[domain];
  // Merge our changes into what is on disk now, not into an older copy, so
  // that keys another process wrote meanwhile survive.
  Refresh(domain, d);
  if (d.pending.empty()) return true;

  Plist merged = CopyPlist(d.onDisk.get());
  bool changed = false;
  for (auto& [key, value] : d.pending) {
    plist_t old = DictItem(merged.get(), key.c_str());
    if (value) {
      if (!old || !PlistEqual(old, value.get())) {
        DictSet(merged.get(), key.c_str(), CopyPlist(value.get()));
        changed = true;
      }
    } else if (old) {
      plist_dict_remove_item(merged.get(), key.c_str());
      changed = true;
    }
  }
  if (!changed) {
    // Nothing to write (for example removals from a domain that has no
    // file): creating an empty file would only leave litter behind.
    d.pending.clear();
    return true;
  }

  std::string path = PathForDomain(domain);
  // The folder always exists on a configured machine; make it on a bare one.
  mkdir("/Library", 0755);
  if (mkdir(kPreferencesFolder, 0755) != 0 && errno != EEXIST) {
    LogError("Preferences: cannot create %s", kPreferencesFolder);
    return false;
  }
  mode_t mode = d.stamp.exists ? d.stamp.mode : kNewDomainMode;
  std::string error;
  if (!WritePlistFileAtomically(path, merged.get(), mode, &error)) {
    LogError("Preferences: %s", error.c_str());
    return false;
  }
  d.pending.clear();
  d.onDisk = std::move(merged);
  d.stamp = StampOf(path);
  return true;
}

bool Preferences::RemoveDomain(const std::string& domain) {
  if (!ValidDomain(domain)) return false;
  std::lock_guard<std::mutex> lock(sMutex);
  sDomains->erase(domain);
  std::string path = PathForDomain(domain);
  return unlink(path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace platform
