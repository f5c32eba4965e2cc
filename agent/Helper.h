#pragma once
// The agent object: the connection's handler. It introduces the user on
// every (re)connection, stops on the quit message, shows notifications and
// answers browser list requests. Abstract: macos::MacHelper supplies the
// run loop, the user name, notifications and browser discovery.
// Single-threaded: everything runs on the main thread's run loop.
//
// Messages acted on (all others are dropped):
//   kind 1 code 2          quit: Stop()
//   kind 2 code 1          notification: payload "title*message"
//   request code 1         browser list request: SendBrowserList()

#include <cstdint>

#include "agent/Connection.h"

namespace Brevak {

class Helper : public Connection::Handler {
  CXX_DECLARE_CLASS(Helper, Connection::Handler);

 public:
  static constexpr const char* kServiceHost = "127.0.0.1";
  static constexpr uint16_t kServicePort = 25681;

  void Dealloc() override;

  void ConnectionChanged(Connection* connection, bool connected) override;
  void HandleKind258(Connection* connection, Message* message) override;
  // Always returns null.
  Message* HandleMessage(Connection* connection, Message* message) override;
  void HandleKind257(Connection* connection, Message* message) override;
  void HandleRequest(Connection* connection, Message* message) override;

  // Creates the connection to the service with this object as handler and
  // opens it. An attempt that cannot even start is retried like a lost
  // connection, so the agent never ends just because the first try failed.
  virtual void Connect();
  // Runs the main loop until Stop().
  virtual void Run() = 0;
  virtual void Stop() = 0;
  // Shuts the connection down (closed, reconnect timer cancelled) and
  // releases it.
  virtual void Disconnect();
  // Base: nothing.
  virtual void SendBrowserList(Connection* connection, Message* request);
  // A new buffer with the login name of the process's real user, or null.
  virtual CXX::Buffer* CopyUserName() = 0;
  // title and message are windows on the notification payload; message may
  // be null.
  virtual void ShowNotification(CXX::Buffer* title, CXX::Buffer* message) = 0;

  Connection* GetConnection() const { return connection_; }

  // A typed-string payload: 'S', the length as a big-endian 32-bit word,
  // the bytes. The caller owns the buffer.
  static CXX::Buffer* CopyTypedString(const void* bytes, size_t length);

 protected:
  // Splits a notification payload at its first '*' into title and message
  // and shows them; no '*' or an empty title shows nothing.
  void ShowNotificationPayload(CXX::Buffer* payload);

  Connection* connection_;
};

}  // namespace Brevak
