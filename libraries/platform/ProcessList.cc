#include "platform/ProcessList.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "platform/ProcessTable.h"

namespace platform {
namespace {

// What the kernel's stat line holds, for the fields we use:
//
//   field  1  pid
//   field  2  (comm)       may itself hold spaces and parentheses: it ends
//                          at the LAST ')' of the line
//   field  3  state        one letter; 'Z' zombie
//   field  9  flags        PF_ flags; 0x00200000 = kernel thread
//   field 22  starttime    clock ticks after boot
constexpr unsigned long kKernelThreadFlag = 0x00200000;

struct StatFields {
  char state = 0;
  unsigned long flags = 0;
  unsigned long long startTicks = 0;
};

int OpenProc() { return open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

// Reads a small /proc file relative to dirfd into buf; the length, or -1.
ssize_t ReadSmall(int dirfd, const char* path, char* buf, size_t size) {
  int fd = openat(dirfd, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t n;
  do {
    n = read(fd, buf, size - 1);
  } while (n < 0 && errno == EINTR);
  close(fd);
  if (n < 0) return -1;
  buf[n] = 0;
  return n;
}

bool ParseStat(const char* line, size_t len, std::string* comm, StatFields* f) {
  const char* open = static_cast<const char*>(memchr(line, '(', len));
  const char* close = static_cast<const char*>(memrchr(line, ')', len));
  if (!open || !close || close < open) return false;
  comm->assign(open + 1, close);
  const char* p = close + 1;
  const char* end = line + len;
  // Field 3 starts after ") ".
  int field = 2;
  while (p < end && field < 22) {
    while (p < end && *p == ' ') ++p;
    if (p >= end) break;
    ++field;
    const char* start = p;
    while (p < end && *p != ' ' && *p != '\n') ++p;
    if (field == 3) {
      f->state = *start;
    } else if (field == 9) {
      f->flags = strtoul(start, nullptr, 10);
    } else if (field == 22) {
      f->startTicks = strtoull(start, nullptr, 10);
      return true;
    }
  }
  return false;
}

// The effective user id from a status text ("Uid:\treal\teffective\t...").
bool ParseEffectiveUid(const char* text, uid_t* euid) {
  const char* line = strstr(text, "\nUid:");
  if (!line) return false;
  char* p = const_cast<char*>(line + 5);
  strtoul(p, &p, 10);  // real
  char* after;
  unsigned long e = strtoul(p, &after, 10);
  if (after == p) return false;
  *euid = static_cast<uid_t>(e);
  return true;
}

// Boot time, read once: the start times of one process must compare equal
// from scan to scan, so a later clock step must not move them.
long BootTime() {
  static const long sBootTime = [] {
    char buf[256];
    int fd = open("/proc/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0L;
    // btime is near the end on machines with many CPUs: read all of it.
    std::string text;
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, n);
    close(fd);
    size_t at = text.find("\nbtime ");
    return at == std::string::npos ? 0L : strtol(text.c_str() + at + 7, nullptr, 10);
  }();
  return sBootTime;
}

long TicksPerSecond() {
  static const long sTicks = [] {
    long t = sysconf(_SC_CLK_TCK);
    return t > 0 ? t : 100L;
  }();
  return sTicks;
}

timeval StartTimeFromTicks(unsigned long long ticks) {
  long hz = TicksPerSecond();
  timeval tv{};
  tv.tv_sec = BootTime() + static_cast<time_t>(ticks / hz);
  tv.tv_usec = static_cast<suseconds_t>((ticks % hz) * (1000000 / hz));
  return tv;
}

// Reads one process's stat (and, when needed, its status). False when the
// process has gone or its files cannot be read.
bool ReadProcess(int procfd, pid_t pid, ProcessInfo* info, StatFields* f) {
  char path[32];
  char buf[2048];
  snprintf(path, sizeof path, "%d/stat", pid);
  ssize_t n = ReadSmall(procfd, path, buf, sizeof buf);
  if (n <= 0 || !ParseStat(buf, static_cast<size_t>(n), &info->comm, f)) return false;
  info->pid = pid;
  info->start = StartTimeFromTicks(f->startTicks);
  if (f->flags & kKernelThreadFlag) {
    info->euid = 0;
    return true;
  }
  snprintf(path, sizeof path, "%d/status", pid);
  n = ReadSmall(procfd, path, buf, sizeof buf);
  return n > 0 && ParseEffectiveUid(buf, &info->euid);
}

// Calls fn(pid) for every numeric entry of /proc, read through procfd from
// its beginning.
template <typename Fn>
bool ForEachPid(int procfd, std::vector<char>* dirbuf, Fn fn) {
  if (lseek(procfd, 0, SEEK_SET) < 0) return false;
  if (dirbuf->size() < 32768) dirbuf->resize(32768);
  for (;;) {
    long n = syscall(SYS_getdents64, procfd, dirbuf->data(), dirbuf->size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    for (long at = 0; at < n;) {
      // struct linux_dirent64: ino (8), off (8), reclen (2), type (1), name.
      const char* rec = dirbuf->data() + at;
      unsigned short reclen;
      memcpy(&reclen, rec + 16, sizeof reclen);
      const char* name = rec + 19;
      if (name[0] >= '1' && name[0] <= '9') {
        char* end;
        long pid = strtol(name, &end, 10);
        if (*end == 0 && pid > 0) fn(static_cast<pid_t>(pid));
      }
      at += reclen;
    }
  }
}

}  // namespace

void ProcessList::All(std::vector<ProcessInfo>* out) {
  size_t count = 0;
  int procfd = OpenProc();
  if (procfd >= 0) {
    std::vector<char> dirbuf;
    ForEachPid(procfd, &dirbuf, [&](pid_t pid) {
      if (out->size() <= count) out->emplace_back();
      StatFields f;
      if (ReadProcess(procfd, pid, &(*out)[count], &f)) ++count;
    });
    close(procfd);
  }
  out->resize(count);
}

std::vector<ProcessInfo> ProcessList::All() {
  std::vector<ProcessInfo> out;
  All(&out);
  return out;
}

std::optional<std::string> ProcessList::ExecutablePath(pid_t pid) {
  char path[32];
  char target[4096];
  snprintf(path, sizeof path, "/proc/%d/exe", pid);
  ssize_t n = readlink(path, target, sizeof target);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof target) return std::nullopt;
  return std::string(target, static_cast<size_t>(n));
}

std::optional<std::vector<std::string>> ProcessList::Arguments(pid_t pid) {
  char path[32];
  snprintf(path, sizeof path, "/proc/%d/cmdline", pid);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(fd);
  if (n < 0) return std::nullopt;
  std::vector<std::string> args;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\0', at);
    if (end == std::string::npos) end = text.size();
    args.emplace_back(text, at, end - at);
    at = end + 1;
  }
  return args;
}

// ---------------------------------------------------------------------------
// ProcessTable

struct ProcessTable::State {
  struct Known {
    ProcessInfo info;
    int pidfd = -1;         // -1: read this process on every scan
    unsigned stamp = 0;     // scan that last listed it
    bool rereadUser = false;
  };
  int procfd = -1;
  int epollfd = -1;
  unsigned stamp = 0;
  size_t held = 0;
  size_t maxHeld = 0;
  std::vector<char> dirbuf;
  std::vector<pid_t> pids;
  std::vector<epoll_event> events;
  std::unordered_map<pid_t, Known> known;

  void Forget(Known* k) {
    if (k->pidfd >= 0) {
      close(k->pidfd);  // also leaves the epoll set
      k->pidfd = -1;
      --held;
    }
  }
};

ProcessTable::ProcessTable() : state_(std::make_unique<State>()) {
  state_->procfd = OpenProc();
  state_->epollfd = epoll_create1(EPOLL_CLOEXEC);
  state_->events.resize(256);
  // The descriptors belong to the process that polls (a long-running
  // service): take at most a quarter of what it may open.
  rlimit lim{};
  size_t soft = getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY
                    ? static_cast<size_t>(lim.rlim_cur)
                    : 1024;
  state_->maxHeld = soft / 4;
  if (state_->maxHeld > 65536) state_->maxHeld = 65536;
}

ProcessTable::~ProcessTable() {
  for (auto& [pid, k] : state_->known) state_->Forget(&k);
  if (state_->epollfd >= 0) close(state_->epollfd);
  if (state_->procfd >= 0) close(state_->procfd);
}

size_t ProcessTable::HeldDescriptors() const { return state_->held; }

int ProcessTable::ProcessDescriptor(pid_t pid) const {
  auto it = state_->known.find(pid);
  return it == state_->known.end() ? -1 : it->second.pidfd;
}

void ProcessTable::Reread(pid_t pid) {
  auto it = state_->known.find(pid);
  if (it == state_->known.end()) return;
  state_->Forget(&it->second);
  state_->known.erase(it);
}

void ProcessTable::RereadUser(pid_t pid) {
  auto it = state_->known.find(pid);
  if (it != state_->known.end()) it->second.rereadUser = true;
}

void ProcessTable::RereadAll() {
  for (auto& [pid, k] : state_->known) state_->Forget(&k);
  state_->known.clear();
}

bool ProcessTable::Scan(std::vector<ProcessInfo>* out) {
  State& s = *state_;
  out->clear();
  if (s.procfd < 0) return false;
  ++s.stamp;
  // The listing comes first and the exits second: a process that is still
  // unmarked after the listing was alive when its pid was listed, so the
  // remembered entry is right for that pid.
  std::vector<pid_t>& pids = s.pids;
  pids.clear();
  if (!ForEachPid(s.procfd, &s.dirbuf, [&](pid_t pid) { pids.push_back(pid); })) return false;
  if (s.epollfd >= 0 && s.held > 0) {
    for (;;) {
      int n = epoll_wait(s.epollfd, s.events.data(), static_cast<int>(s.events.size()), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      for (int i = 0; i < n; ++i) {
        auto it = s.known.find(static_cast<pid_t>(s.events[i].data.u32));
        if (it != s.known.end()) s.Forget(&it->second);
      }
      if (n < static_cast<int>(s.events.size())) break;
    }
  }
  out->reserve(pids.size());
  for (pid_t pid : pids) {
    auto [it, fresh] = s.known.try_emplace(pid);
    State::Known& k = it->second;
    k.stamp = s.stamp;
    if (!fresh && k.pidfd >= 0) {
      if (k.rereadUser) {
        k.rereadUser = false;
        // The owner of /proc/<pid> is the effective user (root while the
        // process may not be dumped): one stat tells whether the status
        // text, dearer to make, is worth reading.
        char path[32];
        struct stat st;
        snprintf(path, sizeof path, "%d", pid);
        if (fstatat(s.procfd, path, &st, 0) == 0 && st.st_uid != k.info.euid) {
          char buf[2048];
          snprintf(path, sizeof path, "%d/status", pid);
          // Unreadable: it has just ended, and the next scan sees the mark.
          if (ReadSmall(s.procfd, path, buf, sizeof buf) > 0) ParseEffectiveUid(buf, &k.info.euid);
        }
      }
      out->push_back(k.info);
      continue;
    }
    // The descriptor first, then the files: if the process ends after the
    // descriptor was taken, the next scan sees the mark and reads again.
    if (s.epollfd >= 0 && s.held < s.maxHeld) {
      int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
      if (fd >= 0) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u32 = static_cast<uint32_t>(pid);
        if (epoll_ctl(s.epollfd, EPOLL_CTL_ADD, fd, &ev) == 0) {
          k.pidfd = fd;
          ++s.held;
        } else {
          close(fd);
        }
      }
    }
    StatFields f;
    if (!ReadProcess(s.procfd, pid, &k.info, &f)) {
      s.Forget(&k);
      s.known.erase(it);
      continue;
    }
    // A zombie's descriptor is marked at once; it would only be reopened.
    if (f.state == 'Z') s.Forget(&k);
    out->push_back(k.info);
  }
  for (auto it = s.known.begin(); it != s.known.end();) {
    if (it->second.stamp != s.stamp) {
      s.Forget(&it->second);
      it = s.known.erase(it);
    } else {
      ++it;
    }
  }
  return true;
}

}  // namespace platform
