#include "platform/ExecEvents.h"

#include <errno.h>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <string>

namespace platform {
namespace {

// Room for the events of a burst of execs between two polls; the kernel
// doubles the figure. Past it the queue overflows and the caller rescans.
constexpr int kReceiveBuffer = 1 << 20;
// A drain stops after this many messages even while more keep coming, so a
// storm of events cannot hold a poll up; the rest waits for the next drain.
constexpr int kMaxMessagesPerDrain = 16384;

// The connector reports pids as the initial pid namespace sees them; inside
// another one they would name the wrong processes.
bool InInitialPidNamespace() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("NSpid:", 0) != 0) continue;
    // One pid: no nesting.
    size_t fields = 0;
    bool inField = false;
    for (size_t i = 6; i < line.size(); ++i) {
      bool space = line[i] == ' ' || line[i] == '\t';
      if (!space && !inField) ++fields;
      inField = !space;
    }
    return fields == 1;
  }
  // Kernels without NSpid have no pid namespaces to speak of here.
  return true;
}

bool SendControl(int fd, proc_cn_mcast_op op) {
  constexpr size_t kSize = NLMSG_LENGTH(sizeof(cn_msg) + sizeof(proc_cn_mcast_op));
  alignas(nlmsghdr) char msg[NLMSG_SPACE(sizeof(cn_msg) + sizeof(proc_cn_mcast_op))] = {};
  auto* nl = reinterpret_cast<nlmsghdr*>(msg);
  nl->nlmsg_len = kSize;
  nl->nlmsg_type = NLMSG_DONE;
  nl->nlmsg_pid = 0;
  auto* cn = static_cast<cn_msg*>(NLMSG_DATA(nl));
  cn->id.idx = CN_IDX_PROC;
  cn->id.val = CN_VAL_PROC;
  cn->len = sizeof(proc_cn_mcast_op);
  memcpy(cn->data, &op, sizeof op);
  for (;;) {
    ssize_t n = send(fd, msg, kSize, 0);
    if (n == static_cast<ssize_t>(kSize)) return true;
    if (n < 0 && errno == EINTR) continue;
    if (n >= 0) errno = EIO;
    return false;
  }
}

}  // namespace

ExecEvents::~ExecEvents() { Close(); }

bool ExecEvents::Open() {
  if (fd_ >= 0) return true;
  if (!InInitialPidNamespace()) {
    errno = ENOTSUP;
    return false;
  }
  int fd = socket(PF_NETLINK, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_CONNECTOR);
  if (fd < 0) return false;
  int size = kReceiveBuffer;
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  sockaddr_nl addr{};
  addr.nl_family = AF_NETLINK;
  addr.nl_groups = CN_IDX_PROC;
  addr.nl_pid = 0;  // the kernel picks a port
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || !SendControl(fd, PROC_CN_MCAST_LISTEN)) {
    int saved = errno;
    close(fd);
    errno = saved;
    return false;
  }
  fd_ = fd;
  return true;
}

void ExecEvents::Close() {
  if (fd_ < 0) return;
  // The kernel counts listeners and sends nothing while there are none.
  SendControl(fd_, PROC_CN_MCAST_IGNORE);
  close(fd_);
  fd_ = -1;
}

bool ExecEvents::Drain(std::vector<pid_t>* pids) {
  if (fd_ < 0) return true;
  bool complete = true;
  alignas(nlmsghdr) char buf[8192];
  for (int count = 0; count < kMaxMessagesPerDrain; ++count) {
    sockaddr_nl from{};
    socklen_t fromLen = sizeof from;
    ssize_t n = recvfrom(fd_, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOBUFS) {
        // Events were dropped; what still waits is read on.
        complete = false;
        continue;
      }
      break;  // EAGAIN: nothing more for now
    }
    // Only the kernel speaks on this group.
    if (from.nl_pid != 0) continue;
    size_t len = static_cast<size_t>(n);
    for (auto* nl = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(nl, len); nl = NLMSG_NEXT(nl, len)) {
      if (nl->nlmsg_type == NLMSG_ERROR || nl->nlmsg_type == NLMSG_NOOP) continue;
      size_t payload = NLMSG_PAYLOAD(nl, 0);
      if (payload < sizeof(cn_msg)) continue;
      auto* cn = static_cast<cn_msg*>(NLMSG_DATA(nl));
      if (cn->id.idx != CN_IDX_PROC || cn->id.val != CN_VAL_PROC) continue;
      if (cn->len > payload - sizeof(cn_msg)) continue;
      // The event's layout up to the exec member's fields.
      constexpr size_t kExecEnd = offsetof(proc_event, event_data) + sizeof(proc_event::event_data.exec);
      if (cn->len < kExecEnd) continue;
      proc_event ev;
      memcpy(&ev, cn->data, kExecEnd);
      if (ev.what == proc_event::PROC_EVENT_EXEC) pids->push_back(static_cast<pid_t>(ev.event_data.exec.process_tgid));
    }
  }
  return complete;
}

}  // namespace platform
