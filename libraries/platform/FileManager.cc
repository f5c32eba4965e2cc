/*
 * Builds and sends a single ShowItems call; rc holds the first failure, so later steps are skipped
 * while the cleanup at the end still runs.
 */
#include "platform/FileManager.h"

#include <systemd/sd-bus.h>

namespace platform {

void RevealInFileManager(const std::string& url) {
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return;
  sd_bus_message* message = nullptr;
  int rc = sd_bus_message_new_method_call(bus, &message, "org.freedesktop.FileManager1",
                                          "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                                          "ShowItems");
  char* uris[] = {const_cast<char*>(url.c_str()), nullptr};
  if (rc >= 0) rc = sd_bus_message_append_strv(message, uris);
  // Arguments are appended in the order of the method's signature: the array of URLs, then a
  // startup id string.
  if (rc >= 0) rc = sd_bus_message_append(message, "s", "");
  if (rc >= 0) rc = sd_bus_message_set_expect_reply(message, 0);
  if (rc >= 0) rc = sd_bus_send(bus, message, nullptr);
  if (rc >= 0) sd_bus_flush(bus);
  sd_bus_message_unref(message);
  sd_bus_flush_close_unref(bus);
}

}  // namespace platform
