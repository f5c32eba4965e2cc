#include "agent/macos/CPUserNotification.h"

#include <algorithm>
#include <memory>

#include "agent/macos/CPCFUserNotification.h"
#include "agent/macos/CPNSUserNotification.h"
#include "platform/Notifications.h"

// The cluster's allocation chooses the concrete class, so its metaclass's
// Alloc() is written here rather than generated.
_CXX_DEFINE_CLASS_COMMON(Brevak::macos, CPUserNotification, CXX::Object)
CXX::Object* Brevak::macos::CPUserNotification::_MetaClass::Alloc() const {
  using namespace Brevak::macos;
  if (HasNotificationCenter()) return CPNSUserNotification::metaClass->Alloc();
  return CPCFUserNotification::metaClass->Alloc();
}

namespace Brevak::macos {

namespace {
// Never destroyed: it is watched by the thread's run loop, which may be
// gone before static destructors run at exit.
std::unique_ptr<platform::NotificationClient>& Client() {
  static auto* client = new std::unique_ptr<platform::NotificationClient>;
  return *client;
}
}  // namespace

CPUserNotification* CPUserNotification::Create() {
  auto* notifier = static_cast<CPUserNotification*>(metaClass->Alloc());
  try {
    notifier->Init();
  } catch (...) {
    notifier->Release();
    throw;
  }
  return notifier;
}

platform::NotificationClient* CPUserNotification::SharedClient() {
  std::unique_ptr<platform::NotificationClient>& client = Client();
  if (!client || !client->IsConnected()) {
    client.reset();
    client = platform::NotificationClient::Connect();
  }
  return client.get();
}

platform::NotificationClient* CPUserNotification::ExistingClient() { return Client().get(); }

bool CPUserNotification::HasNotificationCenter() {
  platform::NotificationClient* client = SharedClient();
  if (client == nullptr) return false;
  auto capabilities = client->Capabilities();
  return capabilities &&
         std::find(capabilities->begin(), capabilities->end(), "persistence") != capabilities->end();
}

void CPUserNotification::DeliverNotification(const std::string&, const std::string*) {
  const char* selector = "DeliverNotification";
  CXX::throw_error<CXX::RuntimeError>("-%s only defined for abstract class. Define -[%s %s]!", selector,
                                      GetClass()->GetName(), selector);
}

}  // namespace Brevak::macos
