#include "agent/macos/CFStreamConnection.h"

#include <exception>
#include <new>

#include "agent/RingBuffer.h"
#include "platform/Log.h"
#include "platform/StreamSocket.h"

CXX_DEFINE_CLASS(Brevak::macos, CFStreamConnection, Brevak::Connection);

namespace Brevak::macos {

namespace {
using platform::StreamSocket;
// Read side: open-completed, has-bytes, error, end. Write side:
// open-completed, can-accept-bytes, error, end.
constexpr uint32_t kReadEvents = StreamSocket::kOpenCompleted | StreamSocket::kHasBytesAvailable |
                                 StreamSocket::kErrorOccurred | StreamSocket::kEndEncountered;
constexpr uint32_t kWriteEvents = StreamSocket::kOpenCompleted | StreamSocket::kCanAcceptBytes |
                                  StreamSocket::kErrorOccurred | StreamSocket::kEndEncountered;
static_assert(kReadEvents == 27 && kWriteEvents == 29);
}  // namespace

CFStreamConnection* CFStreamConnection::WithHost(const char* hostname, uint16_t port, Handler* handler) {
  return CXX::Create<CFStreamConnection>(
      [&](CFStreamConnection* self) { self->InitWithHost(hostname, port, handler); });
}

bool CFStreamConnection::Open() {
  if (stream_ != nullptr) return false;
  if (!Connection::Open()) return false;
  auto* stream = new (std::nothrow) StreamSocket(Hostname(), Port());
  if (stream == nullptr) return false;
  // The stream holds no reference: Close(), run by deallocation at the
  // latest, removes it before the connection goes.
  stream->SetCallback(kReadEvents, kWriteEvents, [this](StreamSocket::Side side, StreamSocket::Event event) {
    HandleEvent(side == StreamSocket::Side::kWrite, event);
  });
  stream_ = stream;
  if (!stream->Open()) {
    stream_ = nullptr;
    delete stream;
    return false;
  }
  return true;
}

void CFStreamConnection::Close() {
  if (stream_ != nullptr) {
    StreamSocket* stream = stream_;
    stream_ = nullptr;
    stream->Close();
    delete stream;
  }
  // A frame cut short by the close, in either direction, must not run into
  // the next connection's bytes.
  if (InputQueue()) InputQueue()->Clear();
  if (OutputQueue()) OutputQueue()->Clear();
  Connection::Close();
}

ssize_t CFStreamConnection::Read(void* buffer, size_t n) {
  if (stream_ == nullptr) return -1;
  return stream_->Read(buffer, n);
}

ssize_t CFStreamConnection::Write(const void* buffer, size_t n) {
  if (stream_ == nullptr) return -1;
  return stream_->Write(buffer, n);
}

bool CFStreamConnection::PeerIsService() const {
  std::optional<uid_t> owner = platform::ListeningSocketOwner(Hostname(), Port());
  if (!owner) {
    platform::LogError("bvagent: no listener found for %s:%u", Hostname(), unsigned{Port()});
    return false;
  }
  if (*owner != 0) {
    platform::LogError("bvagent: listener on %s:%u runs as uid %u, not the super-user", Hostname(),
                       unsigned{Port()}, unsigned{*owner});
    return false;
  }
  // The listener found now need not be the one that accepted us: another
  // account may have accepted, closed its listener and let the service's
  // come up. The socket at our connection's far end tells who accepted.
  std::optional<uid_t> peer = stream_ != nullptr ? stream_->PeerOwner() : std::nullopt;
  if (!peer || *peer != 0) {
    platform::LogError("bvagent: the connection to %s:%u was not accepted by the super-user", Hostname(),
                       unsigned{Port()});
    return false;
  }
  return true;
}

void CFStreamConnection::HandleFailure() {
  Close();
  if (Handler* handler = GetHandler()) handler->ConnectionChanged(this, false);
  StartReconnectTimer();
}

void CFStreamConnection::HandleEvent(bool writeSide, uint32_t event) {
  // The handler may drop its last reference to us from inside a callback.
  auto self = CXX::Ref<CFStreamConnection>::Retaining(this);
  try {
    HandleEventUnguarded(writeSide, event);
  } catch (const std::exception& e) {
    // Nothing may escape into the run loop: treat it like a broken frame.
    platform::LogError("bvagent: connection closed: %s", e.what());
    Close();
    StartReconnectTimer();
  }
}

void CFStreamConnection::HandleEventUnguarded(bool writeSide, uint32_t event) {
  switch (event) {
    case StreamSocket::kOpenCompleted:
      if (!writeSide) return;
      if (!PeerIsService()) {
        HandleFailure();
        return;
      }
      if (Handler* handler = GetHandler()) handler->ConnectionChanged(this, true);
      return;
    case StreamSocket::kHasBytesAvailable: {
      uint8_t buffer[kReadChunk];
      ssize_t n = Read(buffer, sizeof buffer);
      if (n > 0) {
        InputQueue()->Append(buffer, static_cast<size_t>(n));
        ProcessInput();
      }
      return;
    }
    case StreamSocket::kCanAcceptBytes:
      Flush();
      return;
    case StreamSocket::kErrorOccurred:
    case StreamSocket::kEndEncountered:
      HandleFailure();
      return;
    default:
      return;
  }
}

}  // namespace Brevak::macos
