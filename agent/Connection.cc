/*
 * Moves messages between an abstract stream and a handler. Send frames a message into output_ and
 * Flush feeds that queue to Write; ProcessInput parses frames from input_ and Dispatch picks the
 * handler method. A failed parse or handler call leads to Close and a repeating timer that calls
 * Open until it succeeds. InitWithHost must run first, because it creates both queues.
 */
#include "agent/Connection.h"

#include <cstdlib>
#include <cstring>
#include <exception>

#include "agent/Message.h"
#include "agent/RingBuffer.h"
#include "agent/Timer.h"
#include "platform/Log.h"

CXX_DEFINE_ABSTRACT_CLASS(Brevak, Connection, CXX::Object);
CXX_DEFINE_ABSTRACT_CLASS(Brevak::Connection, Handler, CXX::Object);

namespace Brevak {

void Connection::InitWithHost(const char* hostname, uint16_t port, Handler* handler) {
  if (hostname == nullptr || port == 0)
    throw CXX::RuntimeError("Invalid parameter not satisfying: hostname && port");
  hostname_ = strdup(hostname);
  if (hostname_ == nullptr) throw CXX::SystemError("memory allocation failed");
  port_ = port;
  input_ = RingBuffer::WithCapacity(kQueueCapacity);
  output_ = RingBuffer::WithCapacity(kQueueCapacity);
  if (handler) handler->Retain();
  handler_ = handler;
}

void Connection::Dealloc() {
  Shutdown();
  if (handler_) handler_->Release();
  handler_ = nullptr;
  if (input_) input_->Release();
  input_ = nullptr;
  if (output_) output_->Release();
  output_ = nullptr;
  free(hostname_);
  hostname_ = nullptr;
  CXX::Object::Dealloc();
}

bool Connection::Open() { return hostname_ != nullptr && port_ != 0; }

void Connection::Close() {}

void Connection::Shutdown() {
  Close();
  if (reconnectTimer_) {
    Timer* timer = reconnectTimer_;
    // Clearing the field first means that a nested Shutdown, as when this Release drops the last
    // reference and Dealloc runs, finds no timer to release twice.
    reconnectTimer_ = nullptr;
    timer->Stop();
    timer->Release();
  }
}

void Connection::Send(Message* message) {
  CXX::Buffer* payload = message->Payload();
  if (payload && payload->Size() > Message::kMaxPayload) {
    // The service refuses such a frame and would drop the connection.
    platform::LogError("bvagent: message of %llu bytes not sent",
                       static_cast<unsigned long long>(payload->Size()));
    return;
  }
  message->WriteTo(output_);
  Flush();
}

void Connection::Flush() {
  for (;;) {
    size_t length = 0;
    const uint8_t* chunk = output_->ReadableChunk(&length);
    if (chunk == nullptr) return;
    ssize_t written = Write(chunk, length);
    // Only bytes the stream took leave the queue: if 100 are offered and 60 written, 40 stay for
    // the next round. Zero or an error ends the loop with the rest still queued.
    if (written <= 0) return;
    output_->Consume(static_cast<size_t>(written));
  }
}

void Connection::ProcessInput() {
  // A handler may drop the last outside reference to this connection, so this one keeps it alive
  // through the loop and the catch block.
  auto self = CXX::Ref<Connection>::Retaining(this);
  try {
    for (;;) {
      auto message = CXX::Ref<Message>::Adopt(Message::Read(input_));
      if (!message) return;
      Dispatch(message.get());
    }
  } catch (const std::exception& e) {
    platform::LogError("bvagent: connection closed: %s", e.what());
    Close();
    StartReconnectTimer();
  }
}

void Connection::Dispatch(Message* message) {
  if (handler_ == nullptr) return;
  // Kind 258 is tested before the request flag because a kind 256 frame with code word 258
  // satisfies both tests and belongs to HandleKind258.
  if (message->IsKind258()) {
    handler_->HandleKind258(this, message);
  } else if (message->IsRequest()) {
    handler_->HandleRequest(this, message);
  } else if (message->IsKind257()) {
    handler_->HandleKind257(this, message);
  } else {
    auto reply = CXX::Ref<Message>::Adopt(handler_->HandleMessage(this, message));
    if (reply) {
      reply->WriteTo(output_);
      Flush();
    }
  }
}

void Connection::StartReconnectTimer() {
  if (reconnectTimer_) return;
  reconnectTimer_ = Timer::WithCallback(&Connection::ReconnectTimerFired, this,
                                        Timer::Now() + kReconnectInterval, kReconnectInterval);
  reconnectTimer_->Start();
}

void Connection::ReconnectTimerFired(Timer*, CXX::Object* context) {
  auto* connection = static_cast<Connection*>(context);
  // A failed Open leaves the timer running for another try. After a success it is removed, so that
  // a later failure gets past the guard in StartReconnectTimer.
  if (!connection->Open()) return;
  if (Timer* timer = connection->reconnectTimer_) {
    connection->reconnectTimer_ = nullptr;
    timer->Stop();
    timer->Release();
  }
}

}  // namespace Brevak
