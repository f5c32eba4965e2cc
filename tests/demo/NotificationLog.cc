// bvdemo_notifications ADDRESS_FILE LOG_FILE
//
// Plays the user's desktop for the demo road: starts a private session bus
// (dbus-daemon) with a stand-in notification service on it, writes the bus
// address to ADDRESS_FILE (renamed into place once the service owns its
// name), and appends one line "TITLE<TAB>MESSAGE" to LOG_FILE for every
// notification shown. Runs until SIGTERM or SIGINT, then stops the bus.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "agent/tests/NotificationServer.h"

namespace {

std::atomic<bool> sStop{false};

void OnSignal(int) { sStop = true; }

bool WriteFileAtomically(const std::string& path, const std::string& text) {
  std::string tmp = path + ".tmp";
  FILE* f = fopen(tmp.c_str(), "w");
  if (!f) return false;
  bool ok = fputs(text.c_str(), f) >= 0;
  ok = fclose(f) == 0 && ok;
  return ok && rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: bvdemo_notifications ADDRESS_FILE LOG_FILE\n");
    return 2;
  }
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);

  bvtest::SessionBus bus;
  if (!bus.ok()) {
    fprintf(stderr, "bvdemo_notifications: cannot start dbus-daemon\n");
    return 1;
  }
  bvtest::NotificationServer server(bus.address(), true);
  if (!server.ok()) {
    fprintf(stderr, "bvdemo_notifications: cannot own org.freedesktop.Notifications\n");
    return 1;
  }
  FILE* log = fopen(argv[2], "a");
  if (!log || !WriteFileAtomically(argv[1], bus.address() + "\n")) {
    fprintf(stderr, "bvdemo_notifications: cannot write %s or %s\n", argv[1], argv[2]);
    return 1;
  }
  size_t seen = 0;
  while (!sStop) {
    auto calls = server.WaitForCalls(seen + 1, 0.1);
    for (; seen < calls.size(); ++seen) {
      fprintf(log, "%s\t%s\n", calls[seen].summary.c_str(), calls[seen].body.c_str());
      fflush(log);
    }
  }
  fclose(log);
  return 0;
}
