#include "platform/ProcessIdentity.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "platform/EmbeddedInfo.h"
#include "platform/PropertyList.h"

namespace platform {
namespace {

// Closes a descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) close(fd_);
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

std::optional<FileId> IdOf(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

bool ReadFully(int fd, uint64_t offset, void* out, size_t size) {
  auto* p = static_cast<uint8_t*>(out);
  while (size > 0) {
    ssize_t got = pread(fd, p, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    size -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

// The ELF header fields that tell a program from the loader (offsets for
// 32 / 64-bit files, little- or big-endian as e_ident[5] says):
//
//   e_type      16      (2)      3 = ET_DYN (position-independent)
//   e_phoff     28 / 32 (4 / 8)  program header table
//   e_phentsize 42 / 54 (2)
//   e_phnum     44 / 56 (2)
//   p_type      0       (4)      3 = PT_INTERP: the program names its loader
//
// The loader itself, and a statically linked position-independent
// program, are ET_DYN files without PT_INTERP: started as a program, they
// may map the real program themselves.
constexpr size_t kMaxProgramHeaders = 4096;
constexpr size_t kMaxProgramHeaderSize = 128;

uint64_t Uint(const uint8_t* p, size_t n, bool big) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | p[big ? i : n - 1 - i];
  return v;
}

}  // namespace

bool ExecutableMayLoadAProgram(int fd) {
  uint8_t h[64];
  if (!ReadFully(fd, 0, h, 52) || memcmp(h,
                                         "\x7f"
                                         "ELF",
                                         4) != 0)
    return false;
  bool wide = h[4] == 2, big = h[5] == 2;
  if (wide && !ReadFully(fd, 0, h, 64)) return false;
  if (Uint(h + 16, 2, big) != 3) return false;
  uint64_t phoff = wide ? Uint(h + 32, 8, big) : Uint(h + 28, 4, big);
  size_t entsize = Uint(h + (wide ? 54 : 42), 2, big);
  size_t count = Uint(h + (wide ? 56 : 44), 2, big);
  if (entsize < (wide ? 56u : 32u) || entsize > kMaxProgramHeaderSize || count > kMaxProgramHeaders)
    return false;
  std::vector<uint8_t> table(entsize * count);
  if (!table.empty() && !ReadFully(fd, phoff, table.data(), table.size())) return false;
  for (size_t i = 0; i < count; ++i) {
    if (Uint(table.data() + i * entsize, 4, big) == 3) return false;
  }
  return true;
}

namespace {

Descriptor OpenComponent(int dirfd, const char* name, int flags) {
  return Descriptor(openat(dirfd, name, flags | O_NOFOLLOW | O_CLOEXEC));
}

// The bundle identifier of the bundle around path (X/Contents/MacOS/name),
// provided that the bundle's Contents/MacOS/name is the file id.
std::optional<std::string> BundleIdentifier(const std::string& path, const FileId& id) {
  static constexpr char kMacOS[] = "/Contents/MacOS/";
  size_t macos = path.rfind(kMacOS);
  if (macos == std::string::npos || macos == 0) return std::nullopt;
  std::string name = path.substr(macos + sizeof kMacOS - 1);
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  Descriptor bundle(open(path.substr(0, macos).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!bundle.ok()) return std::nullopt;
  Descriptor contents = OpenComponent(bundle.get(), "Contents", O_RDONLY | O_DIRECTORY);
  if (!contents.ok()) return std::nullopt;
  Descriptor folder = OpenComponent(contents.get(), "MacOS", O_RDONLY | O_DIRECTORY);
  if (!folder.ok()) return std::nullopt;
  struct stat st;
  if (fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
      FileId{st.st_dev, st.st_ino} != id) {
    return std::nullopt;  // some other file sits there for us: not this process's bundle
  }
  // Without blocking, so that a FIFO in its place cannot stall the reader.
  Descriptor info = OpenComponent(contents.get(), "Info.plist", O_RDONLY | O_NONBLOCK);
  if (!info.ok() || fstat(info.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
      static_cast<uint64_t>(st.st_size) > kMaxPlistFileSize) {
    return std::nullopt;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
  ssize_t got;
  size_t have = 0;
  while (have < bytes.size() &&
         ((got = read(info.get(), bytes.data() + have, bytes.size() - have)) > 0 ||
          (got < 0 && errno == EINTR))) {
    if (got > 0) have += static_cast<size_t>(got);
  }
  Plist dict = ParsePlist(bytes.data(), have);
  if (!IsDict(dict.get())) return std::nullopt;
  return DictString(dict.get(), "CFBundleIdentifier");
}

// One line of a mountinfo file: "id parent major:minor root point ...",
// with the paths' spaces, tabs, newlines and backslashes escaped (\ooo).
struct MountEntry {
  dev_t device = 0;
  std::string root;   // the mount's root within its file system
  std::string point;  // where it is mounted
};

std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '3' &&
        text[i + 2] >= '0' && text[i + 2] <= '7' && text[i + 3] >= '0' && text[i + 3] <= '7') {
      out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                               (text[i + 3] - '0'));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool ParseMountEntry(const std::string& line, MountEntry* m) {
  std::string fields[5];
  size_t at = 0;
  for (std::string& field : fields) {
    size_t end = line.find(' ', at);
    if (end == std::string::npos) return false;
    field = line.substr(at, end - at);
    at = end + 1;
  }
  unsigned major, minor;
  if (sscanf(fields[2].c_str(), "%u:%u", &major, &minor) != 2) return false;
  m->device = makedev(major, minor);
  m->root = Unescape(fields[3]);
  m->point = Unescape(fields[4]);
  return !m->root.empty() && m->root[0] == '/' && !m->point.empty() && m->point[0] == '/';
}

// The rest of path below prefix ("/x" for prefix "/a" and path "/a/x"), or
// nothing when prefix is not a folder above (or at) path.
std::optional<std::string> Below(const std::string& prefix, const std::string& path) {
  if (prefix == "/") return path;
  if (path.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  if (path.size() == prefix.size()) return std::string("/");
  if (path[prefix.size()] != '/') return std::nullopt;
  return path.substr(prefix.size());
}

std::string Join(const std::string& folder, const std::string& rest) {
  return folder == "/" ? rest : rest == "/" ? folder : folder + rest;
}

// Calls f for each mount that a mountinfo file lists; the whole file is
// read (a namespace holds a bounded number of mounts).
template <typename F>
void ForEachMount(const std::string& mountinfo, F f) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(mountinfo.c_str(), "re"), fclose);
  if (!file) return;
  char* line = nullptr;
  size_t capacity = 0;
  ssize_t got;
  MountEntry m;
  while ((got = getline(&line, &capacity, file.get())) > 0) {
    if (ParseMountEntry(std::string(line, static_cast<size_t>(got)), &m)) f(m);
  }
  free(line);
}

// Where our namespace may show a file that the process's own namespace
// shows at path on device: for each of its mounts of that device above the
// path, the path within the file system, and for each of our mounts of the
// device above that, the path for us. Candidates only: the caller checks
// that the file found there is the one that runs.
std::vector<std::string> OurPathsFor(const std::string& folder, const std::string& path,
                                     dev_t device) {
  std::vector<std::string> inFileSystem;
  ForEachMount(folder + "/mountinfo", [&](const MountEntry& m) {
    if (m.device != device) return;
    std::optional<std::string> rest = Below(m.point, path);
    if (!rest) return;
    std::string within = Join(m.root, *rest);
    if (std::find(inFileSystem.begin(), inFileSystem.end(), within) == inFileSystem.end())
      inFileSystem.push_back(std::move(within));
  });
  std::vector<std::string> ours;
  if (inFileSystem.empty()) return ours;
  ForEachMount("/proc/self/mountinfo", [&](const MountEntry& m) {
    if (m.device != device) return;
    for (const std::string& within : inFileSystem) {
      std::optional<std::string> rest = Below(m.root, within);
      if (rest) ours.push_back(Join(m.point, *rest));
    }
  });
  return ours;
}

// Whether path names the file id for us.
bool Names(const std::string& path, const FileId& id) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && FileId{st.st_dev, st.st_ino} == id;
}

// Judges one mapped or executed file of the process whose /proc folder is
// given: its own dictionary, else its bundle. The path is the kernel's for
// the file; when the process sees it under a mount of its own, where we see
// something else, the bundle is looked for where we see the file.
ProcessProgram::Status JudgeFile(int fd, const FileId& id, const std::string& path,
                                 const std::string& folder,
                                 std::optional<std::string>* identifier) {
  char self[48];
  snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  Plist info = EmbeddedInfoDictionary(self);
  if (info) {
    *identifier = DictString(info.get(), "CFBundleIdentifier");
  } else if (Names(path, id)) {
    *identifier = BundleIdentifier(path, id);
  } else {
    identifier->reset();
    for (const std::string& ours : OurPathsFor(folder, path, id.device)) {
      if (*identifier) break;
      *identifier = BundleIdentifier(ours, id);
    }
  }
  return *identifier ? ProcessProgram::Status::kIdentified : ProcessProgram::Status::kNoApplication;
}

// One executable file mapping of /proc/<pid>/maps:
//   "start-end perms offset major:minor inode   path"
struct Mapping {
  std::string range;  // "start-end", the name under map_files
  std::string path;
  FileId file;  // as the kernel names the mapped file
};

bool ParseMapping(const char* line, Mapping* m) {
  unsigned long start, end, offset, inode;
  char perms[8];
  unsigned major, minor;
  int at = 0;
  if (sscanf(line, "%lx-%lx %7s %lx %x:%x %lu %n", &start, &end, perms, &offset, &major, &minor,
             &inode, &at) < 7) {
    return false;
  }
  if (inode == 0 || strlen(perms) < 3 || perms[2] != 'x' || at <= 0 || line[at] != '/')
    return false;
  char range[48];
  snprintf(range, sizeof range, "%lx-%lx", start, end);
  m->range = range;
  m->file = FileId{makedev(major, minor), static_cast<ino_t>(inode)};
  m->path = line + at;
  while (!m->path.empty() && m->path.back() == '\n') m->path.pop_back();
  return true;
}

// Lines of a maps file are read up to this length; longer ones (paths near
// PATH_MAX) are skipped.
constexpr size_t kMaxMapsLine = 8192;
// A process with more executable files mapped than this is judged by the
// first half and the last half of them in address order: a loader maps
// its program before the libraries it loads for it, so the program is the
// lowest or the highest of them (as the mapping area grows up or down),
// however many libraries are preloaded.
constexpr size_t kMaxCandidates = 256;

// The executable file mappings of a maps file worth judging: one for each
// file the kernel names, the first and last kMaxCandidates / 2 of them.
void CandidateMappings(FILE* maps, const FileId& executable, std::vector<Mapping>* out) {
  std::set<std::pair<dev_t, ino_t>> named = {{executable.device, executable.inode}};
  std::deque<Mapping> last;
  std::vector<char> line(kMaxMapsLine);
  while (fgets(line.data(), static_cast<int>(line.size()), maps)) {
    size_t len = strlen(line.data());
    if (len > 0 && line[len - 1] != '\n' && !feof(maps)) {
      // Too long: skip the rest of this line.
      int c;
      while ((c = fgetc(maps)) != EOF && c != '\n') {
      }
      continue;
    }
    Mapping m;
    if (!ParseMapping(line.data(), &m) || !named.insert({m.file.device, m.file.inode}).second) continue;
    if (out->size() < kMaxCandidates / 2) {
      out->push_back(std::move(m));
      continue;
    }
    last.push_back(std::move(m));
    if (last.size() > kMaxCandidates / 2) last.pop_front();
  }
  for (Mapping& m : last) out->push_back(std::move(m));
}

// The program that a loader mapped: the first executable file mapping,
// other than the executable, that is an application. *others tells
// whether any other file was mapped at all.
ProcessProgram::Status JudgeMappedPrograms(const std::string& folder, const FileId& executable,
                                           bool* others, std::optional<std::string>* identifier) {
  char path[96];
  snprintf(path, sizeof path, "%s/maps", folder.c_str());
  std::unique_ptr<FILE, int (*)(FILE*)> maps(fopen(path, "re"), fclose);
  if (!maps) return ProcessProgram::Status::kUnreadable;
  std::vector<Mapping> candidates;
  CandidateMappings(maps.get(), executable, &candidates);
  std::vector<FileId> seen = {executable};
  for (const Mapping& m : candidates) {
    // The mapped file itself, whatever its path names for us.
    snprintf(path, sizeof path, "%s/map_files/%s", folder.c_str(), m.range.c_str());
    Descriptor fd(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    std::optional<FileId> id;
    if (fd.ok()) {
      id = IdOf(fd.get());
    } else if (errno == EPERM) {
      // map_files is closed to us (no CAP_SYS_ADMIN): the path, provided
      // that it names the very file the kernel mapped.
      Descriptor named(open(m.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
      id = named.ok() ? IdOf(named.get()) : std::nullopt;
      if (!id || *id != m.file) continue;
      fd = std::move(named);
    }
    if (!id) continue;
    bool known = false;
    for (const FileId& s : seen) known = known || s == *id;
    if (known) continue;
    seen.push_back(*id);
    *others = true;
    if (JudgeFile(fd.get(), *id, m.path, folder, identifier) ==
        ProcessProgram::Status::kIdentified) {
      return ProcessProgram::Status::kIdentified;
    }
  }
  return ProcessProgram::Status::kNoApplication;
}

// The folder under /proc that shows pid's program: its own, or when its
// main thread has ended before the others (its exe and maps then read as
// empty), the folder of one of the threads that run on. *thread is the
// thread chosen, or 0 for the process's own folder.
std::optional<std::string> ProgramFolder(pid_t pid, pid_t* thread) {
  *thread = 0;
  std::string own = "/proc/" + std::to_string(pid);
  char target[8];
  if (readlink((own + "/exe").c_str(), target, sizeof target) > 0) return own;
  std::unique_ptr<DIR, int (*)(DIR*)> tasks(opendir((own + "/task").c_str()), closedir);
  if (!tasks) return std::nullopt;
  while (dirent* e = readdir(tasks.get())) {
    char* end = nullptr;
    long tid = strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || tid <= 0 || tid == pid) continue;
    *thread = static_cast<pid_t>(tid);
    return "/proc/" + std::to_string(tid);
  }
  return std::nullopt;
}

// Whether the thread still belongs to pid (so that its folder was not
// another process's, one that got the number of a thread that had ended).
bool StillThreadOf(pid_t pid, pid_t thread) {
  if (thread == 0) return true;
  std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(thread);
  return access(task.c_str(), F_OK) == 0;
}

// Judges the program that the /proc folder shows.
ProcessProgram IdentifyProcessIn(const std::string& folder);

}  // namespace

ProcessHandle::~ProcessHandle() {
  if (fd_ >= 0) close(fd_);
}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

ProcessHandle ProcessHandle::Open(pid_t pid) {
  if (pid <= 0) return ProcessHandle();
  return ProcessHandle(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
}

ProcessHandle ProcessHandle::Duplicate(int pidfd) {
  if (pidfd < 0) return ProcessHandle();
  return ProcessHandle(fcntl(pidfd, F_DUPFD_CLOEXEC, 0));
}

bool ProcessHandle::Signal(int sig) const {
  if (fd_ < 0) return false;
  return syscall(SYS_pidfd_send_signal, fd_, sig, nullptr, 0) == 0;
}

bool ProcessHandle::HasEnded() const {
  if (fd_ < 0) return true;
  pollfd p{fd_, POLLIN, 0};
  int n;
  do {
    n = ::poll(&p, 1, 0);
  } while (n < 0 && errno == EINTR);
  return n != 0;
}

ProcessProgram IdentifyProcessProgram(pid_t pid) {
  pid_t thread = 0;
  std::optional<std::string> folder = ProgramFolder(pid, &thread);
  if (!folder) return ProcessProgram();
  ProcessProgram result = IdentifyProcessIn(*folder);
  return StillThreadOf(pid, thread) ? result : ProcessProgram();
}

namespace {

ProcessProgram IdentifyProcessIn(const std::string& folder) {
  ProcessProgram result;
  char path[96];
  snprintf(path, sizeof path, "%s/exe", folder.c_str());
  char target[4096];
  ssize_t n = readlink(path, target, sizeof target);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof target) return result;
  // The file the process runs, not whatever the path names by now (or in
  // our mount namespace).
  Descriptor exe(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!exe.ok()) return result;
  std::optional<FileId> id = IdOf(exe.get());
  if (!id) return result;
  result.executable = *id;
  if (ExecutableMayLoadAProgram(exe.get())) {
    bool others = false;
    result.status = JudgeMappedPrograms(folder, *id, &others, &result.identifier);
    if (others || result.status == ProcessProgram::Status::kUnreadable) return result;
    result.mayLoadProgram = true;
  }
  result.status = JudgeFile(exe.get(), *id, std::string(target, static_cast<size_t>(n)), folder,
                            &result.identifier);
  return result;
}

}  // namespace

std::optional<FileId> ExecutableFileId(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/exe", pid);
  struct stat st;
  if (stat(path, &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

}  // namespace platform
