// bvagent: the per-user agent of the session. It connects to the service,
// introduces the user, and does what the service asks until it says quit.
// Its arguments are ignored.

#include "agent/macos/MacHelper.h"

int main(int, char**) {
  // Lives until the process ends.
  Brevak::macos::MacHelper* helper = Brevak::macos::MacHelper::Create();
  helper->Connect();
  helper->Run();
  helper->Disconnect();
  return 0;
}
