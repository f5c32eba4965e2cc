#pragma once
// A string table in the ".strings" text form of bundle resources:
//
//   /* comment */  // comment
//   "KEY" = "text";
//   KEY = "text";          keys of letters, digits and _ . - : / $ need no quotes
//   "KEY";                 the text is the key itself
//
// Quoted strings take the escapes \" \\ \n \t \r \' and \Uxxxx (a UTF-16
// code unit in hex; surrogate pairs combine). The file is UTF-8, with or
// without a byte-order mark. Any bytes are accepted as input: damage gives
// an error naming the line, never a crash. A value type; thread-compatible.

#include <map>
#include <optional>
#include <string>

namespace installer {

class StringTable {
 public:
  // Parses text; nothing (with *error set) when it is not a valid table.
  static std::optional<StringTable> Parse(const std::string& text, std::string* error = nullptr);
  // Reads and parses a file.
  static std::optional<StringTable> Read(const std::string& path, std::string* error = nullptr);

  const std::string* Find(const std::string& key) const;
  size_t size() const { return entries_.size(); }

 private:
  std::map<std::string, std::string> entries_;
};

// A text used as a format string with no arguments: "%%" stands for "%",
// and any other conversion is shown as written (it has no argument to take).
std::string FormatWithoutArguments(const std::string& format);

}  // namespace installer
