#pragma once
// The desktop's file manager.

#include <string>

namespace platform {

// Asks the file manager of the user's desktop to show the item at url (a
// "file://" URL) selected in a window, over the session bus
// (org.freedesktop.FileManager1.ShowItems). Sent without waiting for a
// reply; without a session bus or a file manager nothing happens.
void RevealInFileManager(const std::string& url);

}  // namespace platform
