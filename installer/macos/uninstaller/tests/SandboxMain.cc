// Test main of the uninstaller's tests: inside the sandbox, the tests run
// in a private process namespace (with its own /proc), so that the process
// list shows only the login windows that the tests start.

#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "UninstallSandbox.h"

namespace {

// Waits for child and answers its exit status.
int WaitFor(pid_t child) {
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return 1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (getenv("BV_SANDBOX") && unshare(CLONE_NEWPID | CLONE_NEWNS) == 0) {
    pid_t init = fork();
    if (init == 0) {
      // The first process of the namespace only waits: the tests run in a
      // second one, because the first is shielded from signals and tracing
      // (which the sanitizers' leak check needs).
      bool ready = mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                   mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0;
      pid_t tests = fork();
      if (tests == 0) {
        uninstaller_test::gOwnProcessNamespace = ready;
        _exit(RUN_ALL_TESTS());
      }
      _exit(WaitFor(tests));
    }
    // Once the namespace's first process is gone this process can start no
    // other (its children would belong there): end without exit handlers.
    _exit(WaitFor(init));
  }
  return RUN_ALL_TESTS();
}
