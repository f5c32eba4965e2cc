// filemanager-standin LOG
//
// Owns org.freedesktop.FileManager1 on the session bus and appends one line
// per ShowItems call to LOG: the URIs separated by spaces. Runs until
// killed. Used by the installation tests to see the reveal request.

#include <systemd/sd-bus.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char* sLogPath;

int ShowItems(sd_bus_message* message, void*, sd_bus_error*) {
  char** uris = nullptr;
  const char* startup = nullptr;
  if (sd_bus_message_read_strv(message, &uris) < 0 || sd_bus_message_read(message, "s", &startup) < 0) return -EINVAL;
  std::string line;
  for (char** u = uris; u && *u; ++u) {
    line += (line.empty() ? "" : " ") + std::string(*u);
    free(*u);
  }
  free(uris);
  if (FILE* f = fopen(sLogPath, "a")) {
    fprintf(f, "%s\n", line.c_str());
    fclose(f);
  }
  return sd_bus_reply_method_return(message, "");
}

const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("ShowItems", "ass", "", ShowItems, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s LOG\n", argv[0]);
    return 2;
  }
  sLogPath = argv[1];
  sd_bus* bus = nullptr;
  int rc = sd_bus_open_user(&bus);
  if (rc >= 0) {
    rc = sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                                  kVtable, nullptr);
  }
  if (rc >= 0) rc = sd_bus_request_name(bus, "org.freedesktop.FileManager1", 0);
  if (rc < 0) {
    fprintf(stderr, "filemanager-standin: %s\n", strerror(-rc));
    return 1;
  }
  // Tell the test we own the name.
  printf("ready\n");
  fflush(stdout);
  while (true) {
    rc = sd_bus_process(bus, nullptr);
    if (rc < 0) return 1;
    if (rc == 0 && sd_bus_wait(bus, UINT64_MAX) < 0) return 1;
  }
}
