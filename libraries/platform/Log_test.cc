/*
 * Checks that a sink gets the formatted text and level of each line until it is removed.
 */
#include "platform/Log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(LogTest, SinkSeesFormattedLinesWithLevels) {
  std::vector<std::pair<platform::LogLevel, std::string>> lines;
  platform::SetLogSink([&](platform::LogLevel level, const std::string& line) {
    lines.emplace_back(level, line);
  });
  platform::LogError("munmap failed with error: %s", "Invalid argument");
  // Longer than the 512-byte stack buffer, so this takes the second formatting pass.
  platform::Log(platform::LogLevel::kWarning, "%s", std::string(2000, 'x').c_str());
  // The sink refers to the local vector, so it must go before that dies.
  platform::SetLogSink(nullptr);
  platform::LogError("to syslog, not the sink");

  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].first, platform::LogLevel::kError);
  EXPECT_EQ(lines[0].second, "munmap failed with error: Invalid argument");
  EXPECT_EQ(lines[1].first, platform::LogLevel::kWarning);
  EXPECT_EQ(lines[1].second.size(), 2000u);
}
