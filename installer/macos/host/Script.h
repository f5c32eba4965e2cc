#pragma once
// The host program's script: one step per line (see README.md).
//
//   # comment            blank lines and lines starting with '#' are skipped
//   COMMAND [WORD] [ARGUMENT]
//
// ARGUMENT is the rest of the line after one space, taken as written, or a
// "quoted" text with the escapes \" \\ \n \t \r \xHH (for leading or
// trailing spaces and empty texts).

#include <optional>
#include <string>
#include <vector>

namespace installer {

struct ScriptStep {
  int line = 0;
  std::string command;
  std::string word;                     // for "set"/"unset": the property
  std::optional<std::string> argument;  // the rest, when present
};

// Parses a whole script; nothing (with *error naming the line) when a line
// is malformed or names an unknown command.
std::optional<std::vector<ScriptStep>> ParseScript(const std::string& text, std::string* error);

}  // namespace installer
