#include "platform/ConsoleUser.h"

#include <pwd.h>
#include <systemd/sd-login.h>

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

struct ConsoleUserMonitor::Impl {
  sd_login_monitor* monitor = nullptr;
};

std::unique_ptr<ConsoleUserMonitor> ConsoleUserMonitor::Create() {
  sd_login_monitor* m = nullptr;
  if (sd_login_monitor_new("seat", &m) < 0 || !m) return nullptr;
  auto* impl = new Impl;
  impl->monitor = m;
  return std::unique_ptr<ConsoleUserMonitor>(new ConsoleUserMonitor(impl));
}

ConsoleUserMonitor::~ConsoleUserMonitor() {
  sd_login_monitor_unref(impl_->monitor);
  delete impl_;
}

int ConsoleUserMonitor::fd() const { return sd_login_monitor_get_fd(impl_->monitor); }

void ConsoleUserMonitor::Flush() { sd_login_monitor_flush(impl_->monitor); }

}  // namespace platform
