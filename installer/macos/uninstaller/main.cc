// bvremove: takes the product off the computer. No user interface and no
// arguments; problems go to the system log, and the exit status is always 0.

#include "CVUninstaller.h"

int main(int, char**) {
  CVUninstaller uninstaller;
  uninstaller.Run();
  return 0;
}
