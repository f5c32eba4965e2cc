/*
 * Talks to the desktop's notification service over one private session bus connection. Each
 * request checks the connection, builds a message and goes through one blocking helper, which logs
 * failures and marks the client broken when the connection is lost. Incoming signals are
 * dispatched from the run loop, either when the socket is ready or from a task posted after each
 * blocking call. The alive flag is shared with those paths, so that a closed handler may destroy
 * the client while its signal is being processed.
 */
#include "platform/Notifications.h"

#include <poll.h>
#include <systemd/sd-bus.h>

#include <algorithm>

#include "platform/Log.h"
#include "platform/RunLoop.h"

namespace platform {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// A notification must never hold the caller for long.
constexpr uint64_t kCallTimeoutUsec = 3 * 1000 * 1000;

// Takes sd-bus's negative errno values. Other failures, such as a timeout or an error reply from
// the service, leave the client usable.
bool IsConnectionError(int r) {
  return r == -ENOTCONN || r == -ECONNRESET || r == -EPIPE || r == -ESHUTDOWN;
}

// The body as a markup-reading service shows it literally.
std::string EscapeMarkup(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input, so the ampersands of entities already written are not escaped again:
  // "a<b&c" becomes "a&lt;b&amp;c".
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::unique_ptr<NotificationClient> NotificationClient::Connect() {
  sd_bus* bus = nullptr;
  int r = sd_bus_open_user(&bus);
  if (r < 0) {
    LogError("notifications: no session bus: %s", strerror(-r));
    return nullptr;
  }
  std::unique_ptr<NotificationClient> client(new NotificationClient());
  client->bus_ = bus;
  client->Watch();
  return client;
}

// The order matters: clearing the flag first disarms tasks already posted, and the run loop must
// drop the descriptor before the bus closes it.
NotificationClient::~NotificationClient() {
  *alive_ = false;
  if (source_ != 0) RunLoop::Current().RemoveFd(source_);
  sd_bus_slot_unref(closed_slot_);
  sd_bus_flush_close_unref(bus_);
}

bool NotificationClient::IsConnected() const { return bus_ != nullptr && !broken_; }

void NotificationClient::Watch() {
  int fd = sd_bus_get_fd(bus_);
  // Without a descriptor source_ stays 0, which the other methods read as not watched.
  if (fd < 0) return;
  source_ = RunLoop::Current().AddFd(fd, RunLoop::kReadable, [this](uint32_t) { Process(); });
}

void NotificationClient::Process() {
  if (broken_) return;
  // This copy keeps the flag itself readable after the client, and with it alive_, is gone.
  std::shared_ptr<bool> alive = alive_;
  // One sd_bus_process call handles at most one step, so it repeats until 0 says that nothing is
  // left.
  for (;;) {
    int r = sd_bus_process(bus_, nullptr);
    if (!*alive) return;  // a handler destroyed the client
    if (r < 0) {
      LogError("notifications: session bus lost: %s", strerror(-r));
      broken_ = true;
      break;
    }
    if (r == 0) break;
  }
  if (source_ == 0) return;
  if (broken_) {
    RunLoop::Current().RemoveFd(source_);
    source_ = 0;
    return;
  }
  // The wanted events change with the connection's state: unsent output needs kWritable too. With
  // an error or no events the watch falls back to kReadable, so that signals are still noticed.
  int events = sd_bus_get_events(bus_);
  uint32_t want = 0;
  if (events > 0 && (events & POLLIN)) want |= RunLoop::kReadable;
  if (events > 0 && (events & POLLOUT)) want |= RunLoop::kWritable;
  RunLoop::Current().SetFdEvents(source_, want ? want : RunLoop::kReadable);
}

void NotificationClient::ScheduleProcess() {
  // A synchronous call may have read signals into the connection's queue;
  // the socket is then no longer readable, so look at the queue once more.
  std::weak_ptr<bool> token = alive_;
  // Posted rather than run here, so the closed handler is never entered from inside a caller's
  // Notify or CloseNotification. The token is tested before any member is touched, as the client
  // may be gone by then.
  RunLoop::Current().Post([this, token] {
    auto alive = token.lock();
    if (alive && *alive) Process();
  });
}

// The caller keeps ownership of request and must release *reply after success. The queue is looked
// at again after failures too, since signals may have arrived while waiting.
bool NotificationClient::Call(sd_bus_message* request, sd_bus_message** reply, const char* what) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int r = sd_bus_call(bus_, request, kCallTimeoutUsec, &error, reply);
  if (r < 0) {
    LogError("notifications: %s failed: %s", what,
             error.message ? error.message : (error.name ? error.name : strerror(-r)));
    if (IsConnectionError(r)) broken_ = true;
  }
  sd_bus_error_free(&error);
  ScheduleProcess();
  return r >= 0;
}

std::optional<std::vector<std::string>> NotificationClient::Capabilities() {
  if (!IsConnected()) return std::nullopt;
  sd_bus_message* request = nullptr;
  sd_bus_message* reply = nullptr;
  if (sd_bus_message_new_method_call(bus_, &request, kService, kPath, kInterface, "GetCapabilities") < 0)
    return std::nullopt;
  bool ok = Call(request, &reply, "GetCapabilities");
  sd_bus_message_unref(request);
  if (!ok) return std::nullopt;
  // An empty list and no value differ: the first is a service that announces nothing, the second a
  // failed call or an unreadable reply.
  std::optional<std::vector<std::string>> result;
  char** list = nullptr;
  if (sd_bus_message_read_strv(reply, &list) >= 0) {
    result.emplace();
    for (char** it = list; it && *it; ++it) {
      // sd-bus hands over both the array and its strings, so each string is freed once copied,
      // then the array.
      result->emplace_back(*it);
      free(*it);
    }
    free(list);
  }
  sd_bus_message_unref(reply);
  return result;
}

bool NotificationClient::HasCapability(const std::string& capability) {
  std::optional<std::vector<std::string>> capabilities = Capabilities();
  return capabilities && std::find(capabilities->begin(), capabilities->end(), capability) != capabilities->end();
}

std::optional<uint32_t> NotificationClient::Notify(const Notification& n) {
  // The service is asked only when the body holds one of the three characters; such a notification
  // makes two blocking calls, up to 3 seconds each.
  if (!IsConnected()) return std::nullopt;
  // Asked each time: the service on the bus may have been replaced since.
  const std::string body = n.body.find_first_of("&<>") != std::string::npos && HasCapability("body-markup")
                               ? EscapeMarkup(n.body)
                               : n.body;
  // Checked again because the capability call may just have found the connection broken.
  if (!IsConnected()) return std::nullopt;
  sd_bus_message* request = nullptr;
  if (sd_bus_message_new_method_call(bus_, &request, kService, kPath, kInterface, "Notify") < 0)
    return std::nullopt;
  // Notify(s app_name, u replaces_id, s app_icon, s summary, s body,
  //        as actions, a{sv} hints, i expire_timeout) -> u id
  int r = sd_bus_message_append(request, "susss", n.app_name.c_str(), n.replaces_id, "",
                                n.summary.c_str(), body.c_str());
  // A null list is written as an empty array, meaning no actions; the field cannot be left out, as
  // the signature is fixed.
  if (r >= 0) r = sd_bus_message_append_strv(request, nullptr);
  if (r >= 0) r = sd_bus_message_open_container(request, 'a', "{sv}");
  // Each hint is a name and a variant with its own type. After a failed append r stays negative
  // and skips all remaining steps.
  if (r >= 0) r = sd_bus_message_append(request, "{sv}", "urgency", "y", n.urgency);
  if (r >= 0 && n.transient) r = sd_bus_message_append(request, "{sv}", "transient", "b", 1);
  if (r >= 0 && n.suppress_sound) r = sd_bus_message_append(request, "{sv}", "suppress-sound", "b", 1);
  if (r >= 0) r = sd_bus_message_close_container(request);
  if (r >= 0) r = sd_bus_message_append(request, "i", n.expire_timeout);
  if (r < 0) {
    // Only text that is not valid UTF-8 gets here.
    LogError("notifications: cannot build Notify: %s", strerror(-r));
    sd_bus_message_unref(request);
    return std::nullopt;
  }
  sd_bus_message* reply = nullptr;
  bool ok = Call(request, &reply, "Notify");
  sd_bus_message_unref(request);
  if (!ok) return std::nullopt;
  uint32_t id = 0;
  std::optional<uint32_t> result;
  if (sd_bus_message_read(reply, "u", &id) >= 0) result = id;
  sd_bus_message_unref(reply);
  return result;
}

bool NotificationClient::CloseNotification(uint32_t id) {
  if (!IsConnected()) return false;
  sd_bus_message* request = nullptr;
  if (sd_bus_message_new_method_call(bus_, &request, kService, kPath, kInterface, "CloseNotification") < 0)
    return false;
  bool ok = sd_bus_message_append(request, "u", id) >= 0;
  sd_bus_message* reply = nullptr;
  if (ok) ok = Call(request, &reply, "CloseNotification");
  sd_bus_message_unref(request);
  // reply is still null when the call was not made or failed; unref accepts that.
  sd_bus_message_unref(reply);
  return ok;
}

void NotificationClient::SetClosedHandler(ClosedHandler handler) {
  closed_handler_ = std::move(handler);
  // The match is installed once and looks up closed_handler_ for each signal, so a later call only
  // swaps the handler.
  if (closed_slot_ != nullptr || !IsConnected()) return;
  int r = sd_bus_match_signal(bus_, &closed_slot_, nullptr, kPath, kInterface, "NotificationClosed",
                              &NotificationClient::OnClosed, this);
  if (r < 0) {
    LogError("notifications: cannot watch NotificationClosed: %s", strerror(-r));
    closed_slot_ = nullptr;
  }
}

int NotificationClient::OnClosed(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* self = static_cast<NotificationClient*>(userdata);
  uint32_t id = 0, reason = 0;
  if (sd_bus_message_read(m, "uu", &id, &reason) < 0) return 0;
  if (self->closed_handler_) {
    // Runs a copy, because the handler may replace closed_handler_ or destroy the client, either
    // of which would destroy the function while it runs. Nothing may use self after the call.
    ClosedHandler handler = self->closed_handler_;
    handler(id, reason);
  }
  return 0;
}

}  // namespace platform
