/*
 * Checks ParseScript on one whole script and on a list of malformed ones. The first test picks
 * steps by index, so its numbers depend on the order of the script lines. The second compares
 * complete error texts, so rewording a message in the parser means changing it here too.
 */
#include "Script.h"

#include <gtest/gtest.h>

namespace installer {
namespace {

TEST(Script, ParsesStepsAndArguments) {
  std::string error;
  auto steps = ParseScript(
      "# a comment\n"
      "\n"
      "pane settings\n"
      "set level 2\n"
      "set password  two leading\r\n"
      "set answer \" spaced \\\"q\\\" \\x41 \"\n"
      "set question \"\"\n"
      "unset password2\n"
      "  next\n"
      "expect-alert ALERT_INVALID_PASSWORD\n"
      "install succeed\n",
      &error);
  ASSERT_TRUE(steps) << error;
  ASSERT_EQ(steps->size(), 9u);
  EXPECT_EQ((*steps)[0].command, "pane");
  EXPECT_EQ((*steps)[0].argument, "settings");
  EXPECT_EQ((*steps)[0].line, 3);
  EXPECT_EQ((*steps)[1].word, "level");
  EXPECT_EQ((*steps)[1].argument, "2");
  EXPECT_EQ((*steps)[2].argument, " two leading");  // only one separating space is eaten
  EXPECT_EQ((*steps)[3].argument, " spaced \"q\" A ");
  // The quotes make an empty argument present, unlike the missing one of unset below.
  EXPECT_EQ((*steps)[4].argument, "");
  EXPECT_EQ((*steps)[5].command, "unset");
  EXPECT_EQ((*steps)[5].argument, std::nullopt);
  EXPECT_EQ((*steps)[6].command, "next");
  EXPECT_EQ((*steps)[7].argument, "ALERT_INVALID_PASSWORD");
  EXPECT_EQ((*steps)[8].argument, "succeed");
}

TEST(Script, RejectsMalformedLines) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"jump", "line 1: unknown command \"jump\""},
      {"next now", "line 1: next takes no argument"},
      {"\nset", "line 2: set needs a property name"},
      {"set level", "line 1: set needs an argument"},
      {"set a \"open", "line 1: unterminated quoted text"},
      {"set a \"x\" y", "line 1: text after the quoted argument"},
      {"set a \"\\q\"", "line 1: unknown escape \\q"},
      {"set a \"\\x4\"", "line 1: bad \\x escape"},
      {"expect-alert", "line 1: expect-alert needs an argument"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseScript(c.text, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

}  // namespace
}  // namespace installer
