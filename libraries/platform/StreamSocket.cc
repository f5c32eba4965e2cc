/*
 * Connects one non-blocking TCP socket and turns its readiness on the run loop into read-side and
 * write-side events. Open() registers the fd, OnFd() first settles the connection and afterwards
 * sorts readiness into bytes, end, error or room to write, and Deliver() filters by mask. Read()
 * and Write() touch the socket directly and feed back by arming the writable watch or posting an
 * error. Since a callback may close or destroy the object, code that goes on after one first
 * checks a local copy of alive_.
 */
#include "platform/StreamSocket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/RunLoop.h"

namespace platform {

StreamSocket::StreamSocket(std::string host, uint16_t port) : host_(std::move(host)), port_(port) {}

StreamSocket::~StreamSocket() { Close(); }

void StreamSocket::SetCallback(uint32_t read_mask, uint32_t write_mask, Callback callback) {
  read_mask_ = read_mask;
  write_mask_ = write_mask;
  callback_ = std::move(callback);
}

bool StreamSocket::Open() {
  if (fd_ >= 0 || port_ == 0 || host_.empty()) return false;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  char service[8];
  // Port digits need at most 6 bytes with the terminator ("65535"), and AI_NUMERICSERV keeps them
  // from being looked up as a service name.
  snprintf(service, sizeof service, "%u", unsigned{port_});
  if (getaddrinfo(host_.c_str(), service, &hints, &list) != 0 || list == nullptr) return false;
  int fd = socket(list->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    freeaddrinfo(list);
    return false;
  }
  int rc = connect(fd, list->ai_addr, list->ai_addrlen);
  // Saved at once, because freeaddrinfo() may change errno.
  int err = rc == 0 ? 0 : errno;
  freeaddrinfo(list);

  fd_ = fd;
  connected_ = false;
  watching_writable_ = false;
  error_posted_ = false;
  // A new flag for each Open(): a block left over from an earlier connection holds the old one and
  // cannot act on this one.
  alive_ = std::make_shared<bool>(true);
  if (err != 0 && err != EINPROGRESS) {
    // A refusal known at once is reported like a later one: as an event.
    PostError();
    return true;
  }
  // Writable once the connection completes (or fails).
  source_ = RunLoop::Current().AddFd(fd_, RunLoop::kWritable, [this](uint32_t events) { OnFd(events); });
  watching_writable_ = true;
  return true;
}

// The flag falls first, so code further up the stack or still queued sees the closing. The source
// goes before the fd, whose number the system may reuse as soon as it is closed. Host, port and
// callback stay, so Open() can be called again.
void StreamSocket::Close() {
  if (alive_) {
    *alive_ = false;
    alive_.reset();
  }
  if (source_ != 0) {
    RunLoop::Current().RemoveFd(source_);
    source_ = 0;
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  connected_ = false;
  watching_writable_ = false;
}

void StreamSocket::Deliver(Side side, Event event) {
  uint32_t mask = side == Side::kRead ? read_mask_ : write_mask_;
  if ((mask & event) == 0 || !callback_) return;
  Callback callback = callback_;  // the socket may be destroyed by the call
  callback(side, event);
}

void StreamSocket::DeliverBoth(Event event) {
  // The local copy keeps the flag readable even if the first callback destroys this object.
  std::shared_ptr<bool> alive = alive_;
  Deliver(Side::kRead, event);
  if (!alive || !*alive) return;
  Deliver(Side::kWrite, event);
}

// Reports a failure from a later loop iteration, so Read() and Write() return -1 to their caller
// before the callback runs. error_posted_ limits this to one report per Open(), however many calls
// fail.
void StreamSocket::PostError() {
  if (error_posted_) return;
  error_posted_ = true;
  std::weak_ptr<bool> token = alive_;
  RunLoop::Current().Post([this, token] {
    std::shared_ptr<bool> alive = token.lock();
    // lock() is null once Close() has dropped the last reference; the flag itself covers the case
    // where another copy still holds it.
    if (!alive || !*alive) return;
    // Stop watching: a broken socket would otherwise wake the loop forever.
    if (source_ != 0) {
      RunLoop::Current().RemoveFd(source_);
      source_ = 0;
    }
    DeliverBoth(kErrorOccurred);
  });
}

void StreamSocket::WatchWritable(bool on) {
  if (source_ == 0 || watching_writable_ == on) return;
  watching_writable_ = on;
  RunLoop::Current().SetFdEvents(source_, RunLoop::kReadable | (on ? RunLoop::kWritable : 0));
}

void StreamSocket::OnFd(uint32_t events) {
  std::shared_ptr<bool> alive = alive_;
  if (!alive) return;
  if (!connected_) {
    int err = 0;
    socklen_t len = sizeof err;
    // Writable alone does not mean connected: SO_ERROR gives the outcome of the connect, and
    // getpeername() fails if there is no peer.
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    sockaddr_storage peer{};
    socklen_t peer_len = sizeof peer;
    if (err == 0 && getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) err = errno;
    if (err != 0) {
      PostError();
      // source_ is still valid here, since PostError() merely queues the block that removes it.
      RunLoop::Current().SetFdEvents(source_, 0);
      return;
    }
    // Set before the callbacks run, because Write() takes nothing until connected_ is true and a
    // callback may write at once.
    connected_ = true;
    watching_writable_ = false;
    RunLoop::Current().SetFdEvents(source_, RunLoop::kReadable);
    Deliver(Side::kRead, kOpenCompleted);
    if (!*alive) return;
    Deliver(Side::kWrite, kOpenCompleted);
    if (!*alive) return;
    Deliver(Side::kWrite, kCanAcceptBytes);
    return;
  }

  if (events & (RunLoop::kReadable | RunLoop::kError)) {
    char byte;
    // Peeking at one byte tells bytes, end and error apart while leaving the data for Read().
    ssize_t n = recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) {
      Deliver(Side::kRead, kHasBytesAvailable);
    } else if (n == 0) {
      // The peer's end: report it once, then stop listening for input so
      // that a socket left open does not wake the loop again and again.
      RunLoop::Current().SetFdEvents(source_, watching_writable_ ? RunLoop::kWritable : 0);
      Deliver(Side::kRead, kEndEncountered);
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      PostError();
      RunLoop::Current().SetFdEvents(source_, 0);
      return;
    }
    if (!*alive) return;
  }
  if ((events & RunLoop::kWritable) && watching_writable_) {
    // Switched off before the callback: a Write() in there that fills the socket again switches it
    // back on, and the reverse order would undo that.
    WatchWritable(false);
    Deliver(Side::kWrite, kCanAcceptBytes);
  }
}

ssize_t StreamSocket::Read(void* buffer, size_t n) {
  if (fd_ < 0) return -1;
  if (!connected_ || n == 0) return 0;
  ssize_t got = recv(fd_, buffer, n, MSG_DONTWAIT);
  if (got >= 0) return got;
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
  PostError();
  return -1;
}

ssize_t StreamSocket::Write(const void* buffer, size_t n) {
  if (fd_ < 0) return -1;
  if (!connected_ || n == 0) return 0;
  // MSG_NOSIGNAL makes a broken connection an EPIPE error instead of a SIGPIPE that could end the
  // process.
  ssize_t put = send(fd_, buffer, n, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (put >= 0) {
    // A short write also arms the watch: if 65536 bytes are offered and 40000 taken, 40000 is
    // returned and the caller sends the rest on kCanAcceptBytes.
    if (static_cast<size_t>(put) < n) WatchWritable(true);
    return put;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
    WatchWritable(true);
    return 0;
  }
  PostError();
  return -1;
}

std::optional<uint16_t> StreamSocket::LocalPort() const {
  if (fd_ < 0) return std::nullopt;
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &len) != 0) return std::nullopt;
  if (local.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
  if (local.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
  return std::nullopt;
}

std::optional<uid_t> StreamSocket::PeerOwner() const {
  if (fd_ < 0 || !connected_) return std::nullopt;
  sockaddr_storage local{}, peer{};
  socklen_t local_len = sizeof local, peer_len = sizeof peer;
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &local_len) != 0 ||
      getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) {
    return std::nullopt;
  }
  // Both ends are given as this socket sees them; the lookup swaps them to find the entry whose
  // local address is our peer.
  return ConnectionPeerOwner(local, peer);
}

}  // namespace platform
