/*
 * Runs the agent's session-side work: it shows notifications, looks up the login name and answers
 * browser list requests. A browser list passes through three steps: CopyBrowserFolders filters the
 * registry's http applications down to folders, JoinBrowserFolders packs them into one bounded
 * text, and SendBrowserList wraps that text in a control message. The first two steps drop
 * unsuitable entries one by one, and an empty result sends nothing. Notification text must pass a
 * UTF-8 and NUL check before it reaches the notifier, which is created on first use and reused
 * through notifier_.
 */
#include "agent/macos/MacHelper.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "agent/Message.h"
#include "agent/macos/CPUserNotification.h"
#include "platform/AppRegistry.h"
#include "platform/RunLoop.h"

CXX_DEFINE_CLASS(Brevak::macos, MacHelper, Brevak::Helper);

namespace Brevak::macos {

namespace {
constexpr uint32_t kKindControl = 1;
constexpr uint32_t kCodeBrowserList = 3;
// Counts the terminating NUL, so the longest path accepted has 1023 bytes.
constexpr size_t kMaxPathBuffer = 1024;
constexpr const char* kMozillaCreator = "MOZB";
}  // namespace

MacHelper* MacHelper::Create() {
  auto* helper = static_cast<MacHelper*>(metaClass->Alloc());
  helper->Init();
  return helper;
}

void MacHelper::Dealloc() {
  if (notifier_) notifier_->Release();
  notifier_ = nullptr;
  Helper::Dealloc();
}

void MacHelper::Run() { platform::RunLoop::Current().Run(); }

void MacHelper::Stop() { platform::RunLoop::Current().Stop(); }

CXX::Buffer* MacHelper::CopyUserName() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system states no size, and the fallback is used then.
  std::string scratch(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  // ERANGE means the entry did not fit. The buffer doubles up to 1 MiB: from 16384 that is six
  // doublings, with a last try at 1048576.
  while (getpwuid_r(getuid(), &entry, scratch.data(), scratch.size(), &found) == ERANGE &&
         scratch.size() < (1u << 20)) {
    scratch.resize(scratch.size() * 2);
  }
  // An unknown user and a failed lookup both leave found null. pw_name points into scratch, so it
  // is valid only until this function returns.
  if (found == nullptr || found->pw_name == nullptr || found->pw_name[0] == '\0') return nullptr;
  return CXX::MallocBuffer::WithBytes(found->pw_name, strlen(found->pw_name));
}

bool MacHelper::IsValidUTF8(const uint8_t* s, size_t n) {
  size_t i = 0;
  while (i < n) {
    uint8_t c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t extra;
    uint32_t cp;
    // C0 and C1 could only start overlong forms of ASCII, so two-byte leads begin at C2. Stray
    // continuation bytes and F5 to FF fall through to the final else.
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // The lead byte needs extra more bytes after it. A lone C3 at the end has n - i = 1 and extra
    // = 1, so it is refused before the loop could read past the buffer.
    if (n - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      uint8_t cc = s[i + k];
      if ((cc & 0xC0) != 0x80) return false;
      cp = cp << 6 | (cc & 0x3F);
    }
    // The lead byte alone cannot rule these out: E0 80 AF decodes to 0x2F (overlong), ED A0 80 to
    // 0xD800 (a surrogate) and F4 90 80 80 to 0x110000 (above the Unicode range).
    if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

namespace {

// Text that the desktop can show whole: valid UTF-8 without NUL, which the
// notification service's strings cannot carry (it would cut the text short).
bool IsShowableText(const CXX::Buffer* text) {
  return MacHelper::IsValidUTF8(text->Bytes(), text->Size()) && memchr(text->Bytes(), 0, text->Size()) == nullptr;
}

}  // namespace

void MacHelper::ShowNotification(CXX::Buffer* title, CXX::Buffer* message) {
  // Returns before the notifier exists, so an unusable title does not create one.
  if (title == nullptr || !IsShowableText(title)) return;
  std::string titleText(reinterpret_cast<const char*>(title->Bytes()), title->Size());
  std::optional<std::string> messageText;
  if (message && IsShowableText(message)) {
    messageText.emplace(reinterpret_cast<const char*>(message->Bytes()), message->Size());
  }
  if (notifier_ == nullptr) notifier_ = CPUserNotification::Create();
  // Null stands for no message, while an empty message arrives as a pointer to an empty string.
  // The pointer refers to a local and ends with this call.
  notifier_->DeliverNotification(titleText, messageText ? &*messageText : nullptr);
}

std::optional<std::vector<std::string>> MacHelper::CopyBrowserFolders() {
  std::vector<platform::Bundle> apps = platform::AppRegistry::ApplicationsForURLScheme("http");
  std::vector<std::string> folders;
  for (auto it = apps.rbegin(); it != apps.rend(); ++it) {
    std::optional<std::string> creator = it->Signature();
    if (!creator || *creator != kMozillaCreator) continue;
    std::optional<std::string> exe = it->ExecutablePath();
    if (!exe) continue;
    // Like a bundle's executable URL: only an executable that is there.
    struct stat st;
    // stat follows symbolic links, so a link to a regular file counts, while a directory or a
    // dangling link does not.
    if (stat(exe->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    size_t slash = exe->rfind('/');
    // An executable directly under the root, such as "/browser", would give an empty folder name.
    if (slash == std::string::npos || slash == 0 || (*exe)[0] != '/') continue;
    folders.push_back(exe->substr(0, slash));
  }
  return folders;
}

std::string MacHelper::JoinBrowserFolders(const std::vector<std::string>& folders) {
  // The typed string puts five bytes before the text: its tag and a four-byte length.
  constexpr size_t kMaxText = Message::kMaxPayload - 5;
  std::string joined;
  for (const std::string& path : folders) {
    if (path.empty() || path.size() + 1 > kMaxPathBuffer) continue;
    if (path.find('\0') != std::string::npos) continue;
    // The list has no escaping: a ':' inside a path would split it into
    // folders that do not exist.
    if (path.find(':') != std::string::npos) continue;
    size_t added = path.size() + (joined.empty() ? 0 : 1);
    // Skips rather than stops, because a shorter path later in the list may still fit.
    if (joined.size() + added > kMaxText) continue;
    if (!joined.empty()) joined += ':';
    joined += path;
  }
  return joined;
}

void MacHelper::SendBrowserList(Connection* connection, Message*) {
  std::optional<std::vector<std::string>> folders = CopyBrowserFolders();
  if (!folders || folders->empty()) return;
  std::string joined = JoinBrowserFolders(*folders);
  // Folders can be found and still all be refused by the join.
  if (joined.empty()) return;
  auto payload = CXX::Ref<CXX::Buffer>::Adopt(CopyTypedString(joined.data(), joined.size()));
  auto list = CXX::Ref<Message>::Adopt(Message::WithKind(kKindControl, kCodeBrowserList, 0, payload.get()));
  connection->Send(list.get());
}

}  // namespace Brevak::macos
