// A program whose main thread ends at once while another thread sleeps for
// argv[1] seconds: the process runs on with its leader gone.
#include <pthread.h>
#include <unistd.h>

#include <cstdlib>

namespace {

void* Sleep(void* seconds) {
  sleep(static_cast<unsigned>(atoi(static_cast<const char*>(seconds))));
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  pthread_t thread;
  char sixty[] = "60";
  if (pthread_create(&thread, nullptr, Sleep, argc > 1 ? argv[1] : sixty) != 0) return 1;
  pthread_exit(nullptr);
}
