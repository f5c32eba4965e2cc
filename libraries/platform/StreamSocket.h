#pragma once
// A client TCP connection that behaves like a pair of socket streams on the
// calling thread's run loop: one non-blocking socket, whose progress is
// reported as events of its read side and its write side.
//
//   open-completed      the connection is established (both sides, read first)
//   has-bytes           the read side has bytes (level-triggered: reported
//                       again on the next loop iteration while bytes remain)
//   can-accept-bytes    the write side can take bytes: once after opening,
//                       then once after each write that found the socket full
//   error               the connection failed or broke (both sides)
//   end                 the peer closed its end (read side)
//
// Events are delivered only for the bits of each side's mask. Everything
// runs on the thread that called Open(); the object is not thread-safe.
// A callback may Close() or even destroy the socket; no event follows then.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/SocketOwner.h"

namespace platform {

class StreamSocket {
 public:
  enum Event : uint32_t {
    kOpenCompleted = 1,
    kHasBytesAvailable = 2,
    kCanAcceptBytes = 4,
    kErrorOccurred = 8,
    kEndEncountered = 16,
  };
  enum class Side { kRead, kWrite };
  using Callback = std::function<void(Side side, Event event)>;

  // Nothing is done until Open(). port must not be 0.
  StreamSocket(std::string host, uint16_t port);
  ~StreamSocket();  // closes
  StreamSocket(const StreamSocket&) = delete;
  StreamSocket& operator=(const StreamSocket&) = delete;

  void SetCallback(uint32_t read_mask, uint32_t write_mask, Callback callback);

  // Starts connecting and watches the socket on the current run loop.
  // False when the host is not an IPv4/IPv6 address or name that resolves,
  // or no socket can be made. A refused connection is reported later as an
  // error event, never here.
  bool Open();
  // Stops watching and closes the socket; idempotent.
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

  // -1 when closed or on a socket error (an error event follows), 0 when no
  // bytes are waiting (or the peer has closed: an end event follows), else
  // the count read.
  ssize_t Read(void* buffer, size_t n);
  // -1 when closed or on a socket error (an error event follows), 0 when the
  // socket takes nothing now (a can-accept event follows), else the count.
  ssize_t Write(const void* buffer, size_t n);

  // The local port of the open connection.
  std::optional<uint16_t> LocalPort() const;
  // The user owning the socket at the far end of the open connection
  // (ConnectionPeerOwner); nothing before the connection is established.
  std::optional<uid_t> PeerOwner() const;

 private:
  void OnFd(uint32_t events);
  void Deliver(Side side, Event event);
  void DeliverBoth(Event event);
  void PostError();
  void WatchWritable(bool on);

  std::string host_;
  uint16_t port_;
  int fd_ = -1;
  uint64_t source_ = 0;
  bool connected_ = false;
  bool watching_writable_ = false;
  bool error_posted_ = false;
  uint32_t read_mask_ = 0;
  uint32_t write_mask_ = 0;
  Callback callback_;
  // Cleared on Close(): posted blocks and the code after a callback check it
  // so that nothing touches a closed or destroyed socket.
  std::shared_ptr<bool> alive_;
};

}  // namespace platform
