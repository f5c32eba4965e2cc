#include "platform/ConsoleUser.h"

#include <pwd.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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

namespace {

constexpr const char* kSeatsFolder = "/run/systemd/seats";

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The nearest folder on the way to the seats folder that exists now.
std::string NearestExistingParent() {
  std::string path = kSeatsFolder;
  while (path.size() > 1) {
    path.resize(path.rfind('/') == 0 ? 1 : path.rfind('/'));
    if (IsFolder(path)) return path;
  }
  return "/";
}

}  // namespace

// One epoll descriptor is the monitor's fd for its whole life: it holds the
// login manager's monitor once the seats folder exists, and until then an
// inotify watch on the nearest existing parent of that folder, which is
// moved down as the folders on the way appear.
struct ConsoleUserMonitor::Impl {
  int epoll = -1;
  int inotify = -1;
  int watch = -1;
  sd_login_monitor* monitor = nullptr;

  bool Add(int fd) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    return epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) == 0;
  }

  // Switches to the login manager's monitor when the seats folder is there;
  // else (re)points the watch. False when neither can be set up.
  bool Follow() {
    // A folder on the way may appear while the watch moves: look again
    // after each move (the path has three levels).
    for (int round = 0; round < 4; ++round) {
      const std::string parent = NearestExistingParent();
      if (!FollowOnce(parent)) return false;
      if (monitor || (!IsFolder(kSeatsFolder) && NearestExistingParent() == parent)) return true;
    }
    return true;
  }

  bool FollowOnce(const std::string& parent) {
    if (!monitor && IsFolder(kSeatsFolder)) {
      sd_login_monitor* m = nullptr;
      if (sd_login_monitor_new("seat", &m) >= 0 && m) {
        if (Add(sd_login_monitor_get_fd(m))) {
          monitor = m;
          if (inotify >= 0) {
            epoll_ctl(epoll, EPOLL_CTL_DEL, inotify, nullptr);
            close(inotify);
            inotify = watch = -1;
          }
          return true;
        }
        sd_login_monitor_unref(m);
      }
    }
    if (monitor) return true;
    if (inotify < 0) {
      inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      if (inotify < 0 || !Add(inotify)) return false;
    }
    if (watch >= 0) inotify_rm_watch(inotify, watch);
    watch = inotify_add_watch(inotify, parent.c_str(),
                              IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
    return watch >= 0;
  }

  void Drain() {
    if (inotify < 0) return;
    alignas(inotify_event) char buffer[4096];
    while (read(inotify, buffer, sizeof buffer) > 0) {
    }
  }

  ~Impl() {
    if (monitor) sd_login_monitor_unref(monitor);
    if (inotify >= 0) close(inotify);
    if (epoll >= 0) close(epoll);
  }
};

std::unique_ptr<ConsoleUserMonitor> ConsoleUserMonitor::Create() {
  auto impl = std::make_unique<Impl>();
  impl->epoll = epoll_create1(EPOLL_CLOEXEC);
  if (impl->epoll < 0 || !impl->Follow()) return nullptr;
  return std::unique_ptr<ConsoleUserMonitor>(new ConsoleUserMonitor(impl.release()));
}

ConsoleUserMonitor::~ConsoleUserMonitor() { delete impl_; }

int ConsoleUserMonitor::fd() const { return impl_->epoll; }

void ConsoleUserMonitor::Flush() {
  if (impl_->monitor) {
    sd_login_monitor_flush(impl_->monitor);
    return;
  }
  impl_->Drain();
  impl_->Follow();
}

}  // namespace platform
