#pragma once
// The agent object of the user's session: the run loop of the main thread,
// the login name of the real user, notifications through the notifier
// (created on the first notification, kept until the agent ends) and
// browser discovery over the application registry.

#include <optional>
#include <string>
#include <vector>

#include "agent/Helper.h"

namespace Brevak::macos {

class CPUserNotification;

class MacHelper : public Brevak::Helper {
  CXX_DECLARE_CLASS(MacHelper, Brevak::Helper);

 public:
  static MacHelper* Create();  // allocation, then Init()
  void Dealloc() override;

  void Run() override;
  void Stop() override;
  CXX::Buffer* CopyUserName() override;
  // Title and message must be UTF-8: a title that is not shows nothing, a
  // message that is not leaves the title alone.
  void ShowNotification(CXX::Buffer* title, CXX::Buffer* message) override;
  // Sends the browser list message: the folders of the Mozilla-family
  // browsers' executables joined by ':'; nothing when there are none.
  void SendBrowserList(Connection* connection, Message* request) override;

  // Discovery: the executable folders of the applications that open http
  // URLs and carry the creator code "MOZB", in the reverse of the
  // registry's order. An application that cannot be examined is left out.
  static std::optional<std::vector<std::string>> CopyBrowserFolders();
  // The joined text of the browser list: paths that do not fit 1024 bytes
  // with their terminator, that hold the separator ':', or that would make
  // the frame larger than the service accepts, are left out.
  static std::string JoinBrowserFolders(const std::vector<std::string>& folders);

  static bool IsValidUTF8(const uint8_t* bytes, size_t length);

 private:
  CPUserNotification* notifier_;
};

}  // namespace Brevak::macos
