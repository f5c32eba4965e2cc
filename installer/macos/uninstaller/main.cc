// bvremove: takes the product off the computer. No user interface and no
// arguments; problems go to the system log, and the exit status is 0 once
// the removal has run. Started with root's rights by a user who is not an
// administrator, it removes nothing and exits 1.

#include "CVUninstaller.h"

int main(int, char**) {
  CVUninstaller uninstaller;
  return uninstaller.Run() ? 0 : 1;
}
