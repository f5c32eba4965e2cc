// bvinstaller-host BUNDLE [SCRIPT]
//
// Loads an Installer plug-in bundle and drives it with the steps of SCRIPT
// (a file, or standard input when it is missing or "-"). Exit status: 0 when
// every step and expectation held, 1 when one failed, 2 for bad usage or a
// plug-in that cannot be loaded.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "Host.h"
#include "Script.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: %s BUNDLE [SCRIPT|-]\n", argv[0]);
    return 2;
  }
  std::stringstream text;
  if (argc == 3 && std::string(argv[2]) != "-") {
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
      fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[2]);
      return 2;
    }
    text << in.rdbuf();
  } else {
    text << std::cin.rdbuf();
  }
  std::string error;
  auto steps = installer::ParseScript(text.str(), &error);
  if (!steps) {
    fprintf(stderr, "%s: script %s\n", argv[0], error.c_str());
    return 2;
  }
  installer::Host host;
  if (!host.Load(argv[1], &error)) {
    fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
    return 2;
  }
  if (!host.Run(*steps, &error)) {
    fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
    return 1;
  }
  return 0;
}
