/*
 * Swaps two small files in a fresh temporary folder and reads them back by name, then checks that
 * failures return -1 with an errno that tells a missing file and a file system boundary apart from
 * a lack of support.
 */
#include "platform/FileExchange.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// A file that cannot be opened reads as an empty string.
std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(FileExchangeTest, SwapsTwoFiles) {
  // mkdtemp replaces the six X's in place, so dir afterwards holds the real folder name.
  std::string dir = (std::filesystem::temp_directory_path() / "bvxchXXXXXX").string();
  ASSERT_NE(nullptr, mkdtemp(dir.data()));
  std::ofstream(dir + "/a") << "A";
  std::ofstream(dir + "/b") << "B";
  ASSERT_EQ(0, platform::ExchangeFiles((dir + "/a").c_str(), (dir + "/b").c_str()));
  EXPECT_EQ("B", Read(dir + "/a"));
  EXPECT_EQ("A", Read(dir + "/b"));
  // Cleared so that the value checked below comes from the failing call.
  errno = 0;
  EXPECT_EQ(-1, platform::ExchangeFiles((dir + "/a").c_str(), (dir + "/missing").c_str()));
  EXPECT_EQ(ENOENT, errno);
  std::filesystem::remove_all(dir);
}

// /dev/shm (tmpfs) and /proc: across file systems the exchange is refused
// with EXDEV, which is not "unsupported".
TEST(FileExchangeTest, AcrossFileSystems) {
  std::string dir = (std::filesystem::temp_directory_path() / "bvxchXXXXXX").string();
  ASSERT_NE(nullptr, mkdtemp(dir.data()));
  std::ofstream(dir + "/a") << "A";
  errno = 0;
  EXPECT_EQ(-1, platform::ExchangeFiles((dir + "/a").c_str(), "/proc/self/status"));
  EXPECT_NE(0, errno);
  // ExchangeFiles turns only EINVAL, ENOSYS and EOPNOTSUPP into ENOTSUP; other errors must pass
  // through unchanged.
  EXPECT_NE(ENOTSUP, errno);
  std::filesystem::remove_all(dir);
}

}  // namespace
