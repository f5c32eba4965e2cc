/*
 * Runs real programs through Spawn::Run() and checks the three things a caller relies on: the
 * returned number, the arguments as the child sees them, and the exception for a program that
 * cannot start.
 */
#include "platform/Spawn.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace platform {
namespace {

TEST(SpawnTest, ReturnsExitStatusAndSignalNumber) {
  struct Case {
    const char* script;
    int expected;
  } cases[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"exit 255", 255},
      {"kill -TERM $$", 15},
      {"kill -KILL $$", 9},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Spawn::Run("/bin/sh", {"-c", c.script}), c.expected) << c.script;
  }
}

TEST(SpawnTest, PassesArgumentsInOrderUnchanged) {
  char dir[] = "/tmp/spawn_testXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string out = std::string(dir) + "/args";
  // After -c and the script, sh takes the next argument as $0, here the output path, and the rest
  // as "$@". printf repeats its format for each of them, so three arguments give three fields, the
  // blank one included.
  ASSERT_EQ(Spawn::Run("/bin/sh", {"-c", "printf '%s|' \"$@\" > \"$0\"", out, "a b", "", "#501"}), 0);
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "a b||#501|");
  unlink(out.c_str());
  rmdir(dir);
}

TEST(SpawnTest, MissingOrNonExecutableProgramThrows) {
  // The first two are absolute and fail in posix_spawn; the others are turned down by the path
  // check before any child exists.
  for (const char* program : {"/nonexistent/launchctl", "/etc/passwd", "relative/path", ""}) {
    try {
      Spawn::Run(program, {});
      ADD_FAILURE() << program << " did not throw";
    } catch (const SpawnError& e) {
      EXPECT_STREQ(e.name(), "SpawnLaunchError") << program;
      EXPECT_NE(std::string(e.what()).find(program), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace platform
