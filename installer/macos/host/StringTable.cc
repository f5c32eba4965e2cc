/*
 * Reads string tables into a map and looks texts up in it. Read loads a file up to a size limit
 * and hands the text to Parse, which runs a Parser over it once. The parser moves one position
 * through the bytes; its steps record an error and return false, and apart from a retried
 * surrogate half the first failure ends the run. A failed parse gives no table, even if earlier
 * entries were good.
 */
#include "StringTable.h"

#include <cstdint>
#include <fstream>
#include <sstream>

namespace installer {
namespace {

constexpr size_t kMaxTableSize = 4 * 1024 * 1024;

class Parser {
 public:
  explicit Parser(const std::string& text) : s_(text) {
    if (s_.compare(0, 3, "\xEF\xBB\xBF") == 0) pos_ = 3;
  }

  // Each round reads one entry: key, optional value, semicolon. A repeated key overwrites the
  // earlier text, and out keeps the entries read before a failure.
  bool Run(std::map<std::string, std::string>* out) {
    while (true) {
      if (!SkipSpace()) return false;
      if (pos_ >= s_.size()) return true;
      std::string key;
      if (!Token(&key)) return false;
      if (!SkipSpace()) return false;
      std::string value = key;
      if (Peek() == '=') {
        ++pos_;
        if (!SkipSpace()) return false;
        if (!Token(&value)) return false;
        if (!SkipSpace()) return false;
      }
      if (Peek() != ';') return Fail("expected ';'");
      ++pos_;
      (*out)[key] = value;
    }
  }

  std::string error() const { return error_; }

 private:
  // The cast keeps byte 0xFF at 255, so that it cannot be taken for the -1 that marks the end.
  int Peek() const { return pos_ < s_.size() ? static_cast<unsigned char>(s_[pos_]) : -1; }

  // Counts the newlines before pos_, so the line is where parsing stopped: a string left open runs
  // to the end of the text, and its error names the last line reached.
  bool Fail(const char* what) {
    size_t line = 1;
    for (size_t i = 0; i < pos_ && i < s_.size(); ++i) line += s_[i] == '\n';
    error_ = "line " + std::to_string(line) + ": " + what;
    return false;
  }

  bool SkipSpace() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
        ++pos_;
      } else if (s_.compare(pos_, 2, "//") == 0) {
        while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
      } else if (s_.compare(pos_, 2, "/*") == 0) {
        size_t end = s_.find("*/", pos_ + 2);
        if (end == std::string::npos) return Fail("unterminated comment");
        pos_ = end + 2;
      } else {
        break;
      }
    }
    return true;
  }

  // A slash is a key character, so // inside a bare key such as a//b belongs to the key; it starts
  // a comment only where SkipSpace meets it.
  static bool BareChar(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-' || c == ':' || c == '/' || c == '$';
  }

  bool Token(std::string* out) {
    out->clear();
    if (Peek() == '"') return Quoted(out);
    while (BareChar(Peek())) out->push_back(s_[pos_++]);
    if (out->empty()) return Fail("expected a string");
    return true;
  }

  // For example, 0x20AC takes the three-byte branch and gives E2 82 AC. Quoted replaces surrogates
  // before calling this.
  static void AppendUtf8(std::string* out, uint32_t cp) {
    if (cp < 0x80) {
      out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // Moves pos_ past the digits as it reads them, even when one is bad, so a caller that may back
  // out must save pos_ first.
  bool Hex4(uint32_t* unit) {
    if (pos_ + 4 > s_.size()) return Fail("short \\U escape");
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = s_[pos_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= c - '0';
      else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
      else return Fail("bad \\U escape");
    }
    *unit = v;
    return true;
  }

  bool Quoted(std::string* out) {
    ++pos_;  // opening quote
    while (true) {
      if (pos_ >= s_.size()) return Fail("unterminated string");
      char c = s_[pos_++];
      if (c == '"') return true;
      if (c != '\\') {
        out->push_back(c);
        continue;
      }
      if (pos_ >= s_.size()) return Fail("unterminated string");
      char e = s_[pos_++];
      switch (e) {
        case 'n': out->push_back('\n'); break;
        case 't': out->push_back('\t'); break;
        case 'r': out->push_back('\r'); break;
        case 'U':
        case 'u': {
          uint32_t unit = 0;
          if (!Hex4(&unit)) return false;
          if (unit >= 0xD800 && unit < 0xDC00 && s_.compare(pos_, 2, "\\U") == 0) {
            size_t save = pos_;
            pos_ += 2;
            uint32_t low = 0;
            if (Hex4(&low) && low >= 0xDC00 && low < 0xE000) {
              // D83D then DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
              unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            } else {
              // What follows is not the missing half, so go back and let the loop read it by
              // itself: \UD83D\U0041 becomes "?A". The error can be cleared because a malformed
              // second escape is reported again on that pass.
              pos_ = save;
              error_.clear();
            }
          }
          // A lone surrogate has no UTF-8 form.
          if (unit >= 0xD800 && unit < 0xE000) unit = '?';
          AppendUtf8(out, unit);
          break;
        }
        default: out->push_back(e); break;  // \" \\ \' and anything else
      }
    }
  }

  const std::string& s_;
  size_t pos_ = 0;
  std::string error_;
};

}  // namespace

std::optional<StringTable> StringTable::Parse(const std::string& text, std::string* error) {
  StringTable table;
  Parser parser(text);
  if (!parser.Run(&table.entries_)) {
    if (error) *error = parser.error();
    return std::nullopt;
  }
  return table;
}

std::optional<StringTable> StringTable::Read(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot read " + path;
    return std::nullopt;
  }
  std::string text;
  char buffer[65536];
  // The last, short chunk makes read fail but leaves gcount above zero, so it is still appended.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<size_t>(in.gcount()));
    if (text.size() > kMaxTableSize) {
      if (error) *error = path + " is too large";
      return std::nullopt;
    }
  }
  std::string parseError;
  auto table = Parse(text, &parseError);
  if (!table && error) *error = path + ": " + parseError;
  return table;
}

const std::string* StringTable::Find(const std::string& key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

std::string FormatWithoutArguments(const std::string& format) {
  std::string out;
  out.reserve(format.size());
  for (size_t i = 0; i < format.size(); ++i) {
    out.push_back(format[i]);
    // Skips the second sign of a pair, so %%%% is read as two pairs and gives %%.
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '%') ++i;
  }
  return out;
}

}  // namespace installer
