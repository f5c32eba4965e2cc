/*
 * Checks the table parser and the percent-sign helper against fixed texts and random bytes. Valid
 * input is judged by the texts found, damaged input by the exact error with its line number. The
 * random test expects no particular result, only that a refusal comes with a message.
 */
#include "StringTable.h"

#include <gtest/gtest.h>

#include <random>

namespace installer {
namespace {

TEST(StringTable, ParsesTheForms) {
  auto table = StringTable::Parse(
      "\xEF\xBB\xBF/* header */\n"
      "\"OK\" = \"OK\";\n"
      "// line comment\n"
      "Quit = \"Beenden\";\n"
      "\"ALERT\" = \"Say \\\"hi\\\"\\n\\tthen \\\\ go\";\n"
      "\"Bare\";\n"
      "\"Euro\" = \"\\U20AC \\UD83D\\UDE00\";\n"
      "\"Spaces\"=\"  kept  \" ;");
  ASSERT_TRUE(table);
  // Six entries, because neither the comments nor the byte-order mark produce one.
  EXPECT_EQ(table->size(), 6u);
  EXPECT_EQ(*table->Find("OK"), "OK");
  EXPECT_EQ(*table->Find("Quit"), "Beenden");
  EXPECT_EQ(*table->Find("ALERT"), "Say \"hi\"\n\tthen \\ go");
  EXPECT_EQ(*table->Find("Bare"), "Bare");
  // The pair D83D DE00 combines into 0x1F600, four bytes in UTF-8; the halves encoded separately
  // would give six.
  EXPECT_EQ(*table->Find("Euro"), "\xe2\x82\xac \xf0\x9f\x98\x80");
  EXPECT_EQ(*table->Find("Spaces"), "  kept  ");
  EXPECT_EQ(table->Find("Missing"), nullptr);
}

// An open comment is reported at its start, an open string after the newline it swallowed.
TEST(StringTable, DamageIsAnErrorWithItsLine) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"\"a\" = \"b\"", "line 1: expected ';'"},
      {"\"a\" = \"b;\n", "line 2: unterminated string"},
      {"\n\n/* never closed", "line 3: unterminated comment"},
      {"\"a\" = ;", "line 1: expected a string"},
      {"= \"b\";", "line 1: expected a string"},
      {"\"a\" = \"\\U12", "line 1: short \\U escape"},
      {"\"a\" = \"\\Uzzzz\";", "line 1: bad \\U escape"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(StringTable::Parse(c.text, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(StringTable, SurvivesRandomBytes) {
  std::mt19937 random(7);
  // These bytes open strings, escapes, comments and entries, so that short random texts reach many
  // branches of the parser; the fixed seed repeats the same inputs on each run.
  const std::string alphabet = "\"\\/*;= \nUa0\xff";
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    size_t length = random() % 40;
    for (size_t i = 0; i < length; ++i) text.push_back(alphabet[random() % alphabet.size()]);
    std::string error;
    auto table = StringTable::Parse(text, &error);
    if (!table) {
      EXPECT_FALSE(error.empty());
    }
  }
}

TEST(StringTable, FormatWithoutArgumentsTakesNoArgument) {
  EXPECT_EQ(FormatWithoutArguments("100%% sure"), "100% sure");
  EXPECT_EQ(FormatWithoutArguments("%s and %d stay"), "%s and %d stay");
  EXPECT_EQ(FormatWithoutArguments("trailing %"), "trailing %");
  EXPECT_EQ(FormatWithoutArguments("%%%%"), "%%");
}

}  // namespace
}  // namespace installer
