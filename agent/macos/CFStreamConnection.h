#pragma once
// The connection over a socket stream pair on the current thread's run
// loop (platform::StreamSocket: one TCP socket with a read side and a write
// side). Opening only starts the attempt; the stream's events tell the
// rest:
//
//   write side open-completed   the peer check, then ConnectionChanged(true)
//   has-bytes                   one read of up to 2048 bytes, then input
//   can-accept-bytes            Flush
//   error / end                 Close, ConnectionChanged(false), reconnect
//
// The peer must be the service: the socket listening on the host at the
// port must belong to the super-user; any other owner, or none that can be
// found, is handled like an error event.

#include <cstdint>

#include "agent/Connection.h"

namespace platform {
class StreamSocket;
}

namespace Brevak::macos {

class CFStreamConnection : public Brevak::Connection {
  CXX_DECLARE_CLASS(CFStreamConnection, Brevak::Connection);

 public:
  static constexpr size_t kReadChunk = 2048;

  // Throws RuntimeError "Invalid parameter not satisfying: hostname && port".
  static CFStreamConnection* WithHost(const char* hostname, uint16_t port, Handler* handler);

  // False when already open or when the attempt cannot start (all stream
  // state is then cleared).
  bool Open() override;
  // Closes the streams and drops whatever the queues still hold, so that a
  // later connection starts on a clean byte stream.
  void Close() override;
  // -1 without a stream; 0 when nothing can be read / written now.
  ssize_t Read(void* buffer, size_t n) override;
  ssize_t Write(const void* buffer, size_t n) override;

  bool IsOpen() const { return stream_ != nullptr; }

 private:
  void HandleEvent(bool writeSide, uint32_t event);
  void HandleEventUnguarded(bool writeSide, uint32_t event);
  void HandleFailure();
  bool PeerIsService() const;

  // Both sides of the stream pair share one socket.
  platform::StreamSocket* stream_;
};

}  // namespace Brevak::macos
