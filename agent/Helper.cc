/*
 * Turns connection events into agent actions. Connect creates a connection with this object as its
 * handler; when that comes up, a hello with the user name goes out, and received messages then
 * lead to Stop, a notification or a browser list. The helper and its connection hold references to
 * each other, so Disconnect has to be called before either can be freed.
 */
#include "agent/Helper.h"

#include <cstring>

#include "agent/Message.h"
#include "agent/macos/CFStreamConnection.h"

CXX_DEFINE_ABSTRACT_CLASS(Brevak, Helper, Brevak::Connection::Handler);

namespace Brevak {

namespace {
constexpr uint32_t kKindControl = 1;
constexpr uint32_t kCodeHello = 1;
constexpr uint32_t kCodeQuit = 2;
constexpr uint32_t kKindNotification = 2;
constexpr uint32_t kCodeNotify = 1;
constexpr uint32_t kRequestBrowserList = 1;
}  // namespace

void Helper::Dealloc() {
  Disconnect();
  CXX::Object::Dealloc();
}

CXX::Buffer* Helper::CopyTypedString(const void* bytes, size_t length) {
  // The limit keeps the length within its 32-bit word with room for the five prefix bytes. The
  // name "ann" becomes 'S', 0, 0, 0, 3, 'a', 'n', 'n', eight bytes in all.
  if (length > UINT32_MAX - 5) throw CXX::RuntimeError("string too long");
  CXX::MallocBuffer* buffer = CXX::MallocBuffer::WithLength(length + 5);
  uint8_t* out = buffer->Bytes();
  out[0] = 'S';
  out[1] = static_cast<uint8_t>(length >> 24);
  out[2] = static_cast<uint8_t>(length >> 16);
  out[3] = static_cast<uint8_t>(length >> 8);
  out[4] = static_cast<uint8_t>(length);
  if (length != 0) memcpy(out + 5, bytes, length);
  return buffer;
}

void Helper::ConnectionChanged(Connection* connection, bool connected) {
  if (!connected) return;
  auto name = CXX::Ref<CXX::Buffer>::Adopt(CopyUserName());
  if (!name) return;
  auto payload = CXX::Ref<CXX::Buffer>::Adopt(CopyTypedString(name->Bytes(), name->Size()));
  auto hello = CXX::Ref<Message>::Adopt(Message::WithKind(kKindControl, kCodeHello, 0, payload.get()));
  connection->Send(hello.get());
}

// Requests whose kind is 258 end here too, since Dispatch tests the kind first.
void Helper::HandleKind258(Connection*, Message*) {}

void Helper::HandleKind257(Connection*, Message*) {}

Message* Helper::HandleMessage(Connection*, Message* message) {
  // A raw kind 257 frame with code word 1 and argument 2 also arrives as kind 1 code 2 and stops
  // the agent.
  if (message->Kind() == kKindControl && message->Code() == kCodeQuit) {
    Stop();
  } else if (message->Kind() == kKindNotification && message->Code() == kCodeNotify) {
    ShowNotificationPayload(message->Payload());
  }
  return nullptr;
}

void Helper::HandleRequest(Connection* connection, Message* message) {
  if (message->Code() == kRequestBrowserList) SendBrowserList(connection, message);
}

void Helper::ShowNotificationPayload(CXX::Buffer* payload) {
  if (payload == nullptr) return;
  const uint8_t* bytes = payload->Bytes();
  uint64_t size = payload->Size();
  const void* star = size ? memchr(bytes, '*', size) : nullptr;
  if (star == nullptr || star == bytes) return;
  uint64_t titleLength = static_cast<const uint8_t*>(star) - bytes;
  auto title = CXX::Ref<CXX::Buffer>::Adopt(CXX::SubBuffer::WithBuffer(payload, 0, titleLength));
  CXX::Ref<CXX::Buffer> text;
  // "Hello*World" gives a title of 5 bytes and a text of 11 - 5 - 1 = 5. "Hello*" has nothing
  // after the star, so text stays null; in "a*b*c" the text is "b*c".
  if (titleLength + 1 < size) {
    text.reset(CXX::SubBuffer::WithBuffer(payload, titleLength + 1, size - titleLength - 1));
  }
  ShowNotification(title.get(), text.get());
}

void Helper::Connect() {
  Disconnect();
  connection_ = macos::CFStreamConnection::WithHost(kServiceHost, kServicePort, this);
  if (!connection_->Open()) connection_->StartReconnectTimer();
}

void Helper::Disconnect() {
  if (connection_ == nullptr) return;
  Connection* connection = connection_;
  connection_ = nullptr;
  // Release alone would not free a connection that its reconnect timer still retains, so Shutdown
  // cancels the timer first.
  connection->Shutdown();
  connection->Release();
}

void Helper::SendBrowserList(Connection*, Message*) {}

}  // namespace Brevak
