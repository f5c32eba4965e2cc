/*
 * Turns script text into a list of steps, checking the form of each line but not whether its words
 * mean anything to the host. ParseScript splits off the command, looks up its shape, and from that
 * decides whether to take a property word and an argument. An argument that begins with a quote
 * goes through ParseQuoted; others are kept as written. The first bad line ends the parse, and the
 * steps gathered so far are dropped.
 */
#include "Script.h"

#include <set>
#include <sstream>

namespace installer {
namespace {

// Commands and whether each takes a property word and an argument.
struct CommandShape {
  bool word;
  enum { kNone, kOptional, kRequired } argument;
};

// Returns a pointer into the static table, or null for an unknown command. The loop must bind by
// reference, since the address of a copied entry would dangle.
const CommandShape* ShapeOf(const std::string& command) {
  static const std::pair<const char*, CommandShape> kCommands[] = {
      {"pane", {false, CommandShape::kRequired}},
      {"next", {false, CommandShape::kNone}},
      {"back", {false, CommandShape::kNone}},
      {"set", {true, CommandShape::kRequired}},
      {"unset", {true, CommandShape::kNone}},
      {"install", {false, CommandShape::kRequired}},
      {"quit", {false, CommandShape::kNone}},
      {"run", {false, CommandShape::kRequired}},
      {"expect-pane", {false, CommandShape::kRequired}},
      {"expect-title", {false, CommandShape::kRequired}},
      {"expect-next", {false, CommandShape::kRequired}},
      {"expect-alert", {false, CommandShape::kRequired}},
      {"expect-no-alert", {false, CommandShape::kNone}},
      {"expect-quit", {false, CommandShape::kNone}},
      {"expect-icon", {false, CommandShape::kRequired}},
  };
  for (const auto& [name, shape] : kCommands) {
    if (command == name) return &shape;
  }
  return nullptr;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// text[0] must be the opening quote, which the caller has checked, and neither pointer may be
// null. On failure out may hold a partly decoded text.
bool ParseQuoted(const std::string& text, std::string* out, std::string* error) {
  size_t i = 1;
  out->clear();
  while (true) {
    // The comma operator stores the message and then yields false as the return value.
    if (i >= text.size()) return *error = "unterminated quoted text", false;
    char c = text[i++];
    if (c == '"') break;
    if (c != '\\') {
      out->push_back(c);
      continue;
    }
    if (i >= text.size()) return *error = "unterminated quoted text", false;
    char e = text[i++];
    switch (e) {
      case 'n': out->push_back('\n'); break;
      case 't': out->push_back('\t'); break;
      case 'r': out->push_back('\r'); break;
      case '"': case '\\': out->push_back(e); break;
      case 'x': {
        // Each digit is bounds-checked before it is read: \x41 gives 4 * 16 + 1 = 65, the letter
        // A, while \x4 followed by the closing quote fails.
        int hi = i < text.size() ? HexDigit(text[i]) : -1;
        int lo = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
        if (hi < 0 || lo < 0) return *error = "bad \\x escape", false;
        out->push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        break;
      }
      default: return *error = std::string("unknown escape \\") + e, false;
    }
  }
  if (text.find_first_not_of(" \t", i) != std::string::npos) return *error = "text after the quoted argument", false;
  return true;
}

}  // namespace

std::optional<std::vector<ScriptStep>> ParseScript(const std::string& text, std::string* error) {
  std::vector<ScriptStep> steps;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    // getline keeps the carriage return of a CRLF line, which would otherwise end up in the
    // argument.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    auto fail = [&](const std::string& what) {
      if (error) *error = "line " + std::to_string(number) + ": " + what;
      return std::nullopt;
    };
    ScriptStep step;
    step.line = number;
    size_t end = line.find_first_of(" \t", start);
    step.command = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const CommandShape* shape = ShapeOf(step.command);
    if (!shape) return fail("unknown command \"" + step.command + "\"");
    std::string rest = end == std::string::npos ? std::string() : line.substr(end + 1);
    if (shape->word) {
      size_t w = rest.find_first_not_of(" \t");
      if (w == std::string::npos) return fail(step.command + " needs a property name");
      size_t we = rest.find_first_of(" \t", w);
      step.word = rest.substr(w, we == std::string::npos ? std::string::npos : we - w);
      // Only the one separator after the word is dropped: "set password  two", with two spaces,
      // leaves " two" with one.
      rest = we == std::string::npos ? std::string() : rest.substr(we + 1);
    }
    bool hasArgument = !rest.empty() && rest.find_first_not_of(" \t") != std::string::npos;
    // Trailing blanks after a command without an argument are accepted.
    if (shape->argument == CommandShape::kNone && hasArgument) return fail(step.command + " takes no argument");
    if (shape->argument == CommandShape::kRequired && rest.empty()) return fail(step.command + " needs an argument");
    if (!rest.empty() && shape->argument != CommandShape::kNone) {
      if (rest[0] == '"') {
        std::string value, why;
        if (!ParseQuoted(rest, &value, &why)) return fail(why);
        step.argument = value;
      } else {
        step.argument = rest;
      }
    }
    steps.push_back(std::move(step));
  }
  return steps;
}

}  // namespace installer
