/*
 * Starts a private dbus-daemon and serves the desktop notification interface on it from a
 * background thread. The test creates the bus first and hands its address to the server, whose
 * Loop owns the sd-bus connection from start to close. Incoming calls reach the ServerAccess
 * handlers on that thread, which record them in calls_ and wake WaitForCalls. In the other
 * direction, Dismiss queues ids that Loop turns into signals. mutex_ guards both lists, while the
 * two atomic flags report readiness and request the stop.
 */
#include "agent/tests/NotificationServer.h"

#include <signal.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace bvtest {

SessionBus::SessionBus() {
  int out[2];
  if (pipe(out) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    // The daemon prints its address on standard output, which becomes the pipe here.
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execlp("dbus-daemon", "dbus-daemon", "--session", "--print-address", "--nofork", nullptr);
    _exit(127);
  }
  // Without this close the read below would not see the end of the pipe if the daemon failed to
  // start, and would block.
  close(out[1]);
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  close(out[0]);
  // Stays empty when the daemon could not be executed, which is how ok() learns of the failure.
  address_ = line;
}

SessionBus::~SessionBus() {
  // pid_ is -1 when no child was started, and kill with -1 would signal every process the user may
  // signal.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

// Static functions fit sd-bus's C callbacks, and friendship opens the server's private state to
// them. userdata is the server that Loop registered with the vtable.
struct ServerAccess {
  static int Notify(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<NotificationServer*>(userdata);
    NotifyCall call;
    const char *app, *icon, *summary, *body;
    // Arguments must be read in signature order. The strings belong to the message, so they are
    // copied into the call record.
    if (sd_bus_message_read(m, "susss", &app, &call.replaces_id, &icon, &summary, &body) < 0) return -EINVAL;
    call.app_name = app;
    call.summary = summary;
    call.body = body;
    // The actions are not recorded, but must be stepped over to reach the hints.
    sd_bus_message_skip(m, "as");
    sd_bus_message_enter_container(m, 'a', "{sv}");
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
      const char* key;
      sd_bus_message_read(m, "s", &key);
      if (strcmp(key, "transient") == 0 || strcmp(key, "suppress-sound") == 0) {
        // sd-bus stores a D-Bus boolean in an int, so a bool would be too small.
        int value = 0;
        sd_bus_message_read(m, "v", "b", &value);
        (strcmp(key, "transient") == 0 ? call.transient : call.suppress_sound) = value;
      } else {
        if (strcmp(key, "sound-file") == 0 || strcmp(key, "sound-name") == 0) call.has_sound_hint = true;
        // The value has to be consumed even when unused, since a container can be left only at its
        // end.
        sd_bus_message_skip(m, "v");
      }
      sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    sd_bus_message_read(m, "i", &call.expire_timeout);
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      // A replacement keeps its id: a first call gets 1, and a second with replaces_id 1 is
      // answered 1 again, yet both are recorded.
      call.id = call.replaces_id != 0 ? call.replaces_id : self->next_id_++;
      // Recorded before the reply goes out, so a client that has its answer can rely on the call
      // being in the list.
      self->calls_.push_back(call);
    }
    self->changed_.notify_all();
    return sd_bus_reply_method_return(m, "u", call.id);
  }
  static int Capabilities(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<NotificationServer*>(userdata);
    if (self->no_capabilities_) {
      return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_FAILED, "capabilities are not available");
    }
    sd_bus_message* reply = nullptr;
    sd_bus_message_new_method_return(m, &reply);
    std::vector<const char*> names{"body"};
    if (self->persistence_) names.insert(names.end(), {"persistence", "actions"});
    if (self->body_markup_) names.push_back("body-markup");
    sd_bus_message_open_container(reply, 'a', "s");
    for (const char* name : names) sd_bus_message_append(reply, "s", name);
    sd_bus_message_close_container(reply);
    // With a null bus, sd-bus sends on the connection the message belongs to.
    int r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }
  static int Close(sd_bus_message* m, void*, sd_bus_error*) {
    uint32_t id;
    sd_bus_message_read(m, "u", &id);
    // Reason 3 is the notification specification's code for a close by request. The id is not
    // checked against the recorded calls.
    sd_bus_emit_signal(sd_bus_message_get_bus(m), "/org/freedesktop/Notifications",
                       "org.freedesktop.Notifications", "NotificationClosed", "uu", id, 3u);
    return sd_bus_reply_method_return(m, "");
  }
  static int Info(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "ssss", "stand-in", "test", "1", "1.2");
  }
};

namespace {
const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", ServerAccess::Notify, 0),
    SD_BUS_METHOD("GetCapabilities", "", "as", ServerAccess::Capabilities, 0),
    SD_BUS_METHOD("CloseNotification", "u", "", ServerAccess::Close, 0),
    SD_BUS_METHOD("GetServerInformation", "", "ssss", ServerAccess::Info, 0),
    SD_BUS_SIGNAL("NotificationClosed", "uu", 0),
    SD_BUS_VTABLE_END};
}  // namespace

NotificationServer::NotificationServer(const std::string& bus_address, bool persistence, bool body_markup,
                                       bool no_capabilities)
    : address_(bus_address),
      persistence_(persistence),
      body_markup_(body_markup),
      no_capabilities_(no_capabilities) {
  // Started in the body, not the initializer list, because mutex_ and the lists are declared after
  // thread_ and must exist before Loop uses them.
  thread_ = std::thread([this] { Loop(); });
  // Waits at most 200 times 10 ms, about two seconds. Setup may have failed by then, so callers
  // check ok().
  for (int i = 0; i < 200 && !ready_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

NotificationServer::~NotificationServer() {
  stop_ = true;
  thread_.join();
}

void NotificationServer::Loop() {
  sd_bus* bus = nullptr;
  sd_bus_slot* slot = nullptr;
  if (sd_bus_new(&bus) < 0) return;
  sd_bus_set_address(bus, address_.c_str());
  sd_bus_set_bus_client(bus, 1);
  // The object is registered before the name is requested, so a client that finds the name also
  // finds its methods.
  if (sd_bus_start(bus) < 0 ||
      sd_bus_add_object_vtable(bus, &slot, "/org/freedesktop/Notifications",
                               "org.freedesktop.Notifications", kVtable, this) < 0 ||
      sd_bus_request_name(bus, "org.freedesktop.Notifications", 0) < 0) {
    sd_bus_unref(bus);
    return;
  }
  ready_ = true;
  while (!stop_) {
    std::vector<uint32_t> dismiss;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Takes the queue under the lock and emits after releasing it, so Dismiss is not held up by
      // bus traffic.
      dismiss.swap(dismiss_);
    }
    for (uint32_t id : dismiss) {
      sd_bus_emit_signal(bus, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                         "NotificationClosed", "uu", id, 2u);
    }
    int r = sd_bus_process(bus, nullptr);
    if (r < 0) break;
    // Waits only when nothing was pending, and for at most 20 ms, because neither stop_ nor a
    // queued dismissal wakes the bus.
    if (r == 0) sd_bus_wait(bus, 20 * 1000);
  }
  sd_bus_release_name(bus, "org.freedesktop.Notifications");
  sd_bus_slot_unref(slot);
  sd_bus_flush_close_unref(bus);
}

std::vector<NotifyCall> NotificationServer::WaitForCalls(size_t n, double seconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Calls that arrived earlier count too. On timeout the result simply holds fewer than n.
  changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return calls_.size() >= n; });
  return calls_;
}

void NotificationServer::Dismiss(uint32_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only queued here, which keeps the bus connection on Loop's thread.
  dismiss_.push_back(id);
}

}  // namespace bvtest
