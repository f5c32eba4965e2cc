#pragma once
// The agent's connection to the service: frames in and out through two
// byte queues, events from the stream, dispatch of received messages to a
// handler, and reconnection every 10 seconds after a failure.
//
// Abstract: macos::CFStreamConnection supplies the stream. Everything runs
// on the thread whose run loop the stream and timer use; nothing blocks.
//
// Ownership: the connection retains its handler and its reconnect timer;
// the timer retains the connection. Shutdown() breaks that cycle.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "CXXRuntime/CXXBase"

namespace Brevak {

class Message;
class RingBuffer;
class Timer;

class Connection : public CXX::Object {
  CXX_DECLARE_CLASS(Connection, CXX::Object);

 public:
  // What the connection reports. Errors thrown by these operations while
  // input is processed close the connection, which then reconnects.
  class Handler : public CXX::Object {
    CXX_DECLARE_CLASS(Handler, CXX::Object);

   public:
    // The connection became usable (true) or was lost (false).
    virtual void ConnectionChanged(Connection* connection, bool connected) = 0;
    // A message of kind 258 arrived (requests included).
    virtual void HandleKind258(Connection* connection, Message* message) = 0;
    // An ordinary message arrived; a returned message (owned by the
    // caller) is sent back at once.
    virtual Message* HandleMessage(Connection* connection, Message* message) = 0;
    // A message whose kind is 257 after normalisation arrived.
    virtual void HandleKind257(Connection* connection, Message* message) = 0;
    // A request (kind word 256) arrived.
    virtual void HandleRequest(Connection* connection, Message* message) = 0;
  };

  static constexpr size_t kQueueCapacity = 4096;
  static constexpr double kReconnectInterval = 10.0;

  // Copies hostname, creates both queues, retains handler. Throws
  // RuntimeError "Invalid parameter not satisfying: hostname && port".
  void InitWithHost(const char* hostname, uint16_t port, Handler* handler);
  // Closes, cancels the reconnect timer, releases handler and queues.
  void Dealloc() override;

  // Base: whether a host and a port are set.
  virtual bool Open();
  // Base: nothing.
  virtual void Close();
  virtual ssize_t Read(void* buffer, size_t n) = 0;
  virtual ssize_t Write(const void* buffer, size_t n) = 0;

  // Queues the message's frame and flushes. A frame whose payload exceeds
  // what the service accepts (32768 bytes) is not sent (logged).
  void Send(Message* message);
  // Close, then stop and forget the reconnect timer.
  void Shutdown();
  // Retries Open() 10 seconds from now and every 10 seconds until an
  // attempt starts; does nothing while such a timer exists.
  void StartReconnectTimer();

  bool HasReconnectTimer() const { return reconnectTimer_ != nullptr; }
  const char* Hostname() const { return hostname_; }
  uint16_t Port() const { return port_; }
  RingBuffer* InputQueue() const { return input_; }
  RingBuffer* OutputQueue() const { return output_; }
  Handler* GetHandler() const { return handler_; }

  // Writes queued output until the stream takes no more.
  void Flush();
  // Parses and dispatches every complete frame of the input queue. A
  // malformed frame or an error from the handler closes the connection
  // (the handler is not told) and schedules a reconnection.
  void ProcessInput();
  void Dispatch(Message* message);

 private:
  static void ReconnectTimerFired(Timer* timer, CXX::Object* context);

  char* hostname_;
  uint16_t port_;
  Timer* reconnectTimer_;
  Handler* handler_;
  RingBuffer* input_;
  RingBuffer* output_;
};

}  // namespace Brevak
