#include "platform/ConsoleUser.h"

#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace platform {

std::optional<std::string> ConsoleUserName() {
  char* session = nullptr;
  uid_t uid = 0;
  int r = sd_seat_get_active("seat0", &session, &uid);
  if (r < 0) {
    free(session);
    return std::nullopt;
  }
  bool greeter = false;
  if (session) {
    char* cls = nullptr;
    if (sd_session_get_class(session, &cls) >= 0 && cls && strcmp(cls, "greeter") == 0) {
      greeter = true;
    }
    free(cls);
    free(session);
  }
  if (greeter) return std::string("loginwindow");
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_name ||
      !found->pw_name[0]) {
    return std::nullopt;
  }
  return std::string(found->pw_name);
}

// One inotify descriptor for the seat folder's files (the login manager
// renames them into place or deletes them) and for the nearest folder above
// it that exists, so that a seat folder made, removed or replaced after the
// start is followed. Watches are only added or removed when what should be
// watched changes: removing one queues an event, and re-arming on every
// wake-up would wake the monitor for ever.
struct ConsoleUserMonitor::Impl {
  int fd = -1;
  std::string seats;
  struct Watch {
    int wd;
    dev_t dev;
    ino_t ino;  // the folder watched: a path may come to name another one
  };
  std::map<std::string, Watch> watches;

  void Arm() {
    struct Want {
      uint32_t mask;
      struct stat st;
    };
    std::map<std::string, Want> wanted;
    struct stat st {};
    if (stat(seats.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      wanted[seats] = {IN_MOVED_TO | IN_DELETE | IN_CLOSE_WRITE | IN_ONLYDIR, st};
    }
    std::string dir = seats;
    while (dir.size() > 1) {
      size_t slash = dir.find_last_of('/');
      dir = slash == 0 ? "/" : dir.substr(0, slash);
      if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        wanted[dir] = {IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_ONLYDIR, st};
        break;
      }
    }
    for (auto it = watches.begin(); it != watches.end();) {
      auto want = wanted.find(it->first);
      if (want != wanted.end() && want->second.st.st_dev == it->second.dev &&
          want->second.st.st_ino == it->second.ino) {
        ++it;
        continue;
      }
      inotify_rm_watch(fd, it->second.wd);
      it = watches.erase(it);
    }
    for (const auto& [path, want] : wanted) {
      if (watches.count(path)) continue;
      int wd = inotify_add_watch(fd, path.c_str(), want.mask);
      if (wd >= 0) watches[path] = {wd, want.st.st_dev, want.st.st_ino};
    }
  }

  // A watched folder that went (removed, or its file system unmounted) has
  // lost its watch; it is watched again when it is back.
  void Forget(int wd) {
    for (auto it = watches.begin(); it != watches.end(); ++it) {
      if (it->second.wd == wd) {
        watches.erase(it);
        return;
      }
    }
  }
};

std::unique_ptr<ConsoleUserMonitor> ConsoleUserMonitor::Create(const std::string& seatFolder) {
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return nullptr;
  auto* impl = new Impl;
  impl->fd = fd;
  impl->seats = seatFolder;
  while (impl->seats.size() > 1 && impl->seats.back() == '/') impl->seats.pop_back();
  impl->Arm();
  return std::unique_ptr<ConsoleUserMonitor>(new ConsoleUserMonitor(impl));
}

ConsoleUserMonitor::~ConsoleUserMonitor() {
  close(impl_->fd);
  delete impl_;
}

int ConsoleUserMonitor::fd() const { return impl_->fd; }

void ConsoleUserMonitor::Flush() {
  alignas(inotify_event) char buf[4096];
  ssize_t n;
  while ((n = read(impl_->fd, buf, sizeof buf)) > 0) {
    for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      if (e->mask & IN_IGNORED) impl_->Forget(e->wd);
      at += sizeof(inotify_event) + e->len;
    }
  }
  // The folders may have come or gone: watch what is there now.
  impl_->Arm();
}

}  // namespace platform
