#pragma once
// Test fixtures: list files written through the writer from a readable
// description, raw files for layouts the writer never produces, and a
// scratch folder that removes itself.

#include <cstdint>
#include <string>
#include <vector>

#include "bvl/BvlTypes.h"

namespace bvl::testing {

struct TestPath {
  std::string text;  // the key text, e.g. "a/b", "a/b?q=1", "a/b#f"
  uint16_t category;
  bool subPaths = false;
  bool www = false;
};

struct TestDomain {
  std::string name;  // the key text of the domain
  BvlFlags first = BvlFlags::None();
  BvlFlags second = BvlFlags::None();
  BvlFlags wwwFirst = BvlFlags::None();
  BvlFlags wwwSecond = BvlFlags::None();
  std::vector<TestPath> paths = {};
};

inline BvlFlags Cat(uint16_t category, bool notForSubdomains = false) {
  return BvlFlags{0, uint8_t(notForSubdomains ? 1 : 0), category};
}

// The 10-byte key of a text.
std::string Key(const std::string& text);
// Flags of a path as the writer takes them; the kind follows the text
// ('#' fragment key, else '?' query key, else plain).
BvlPath::Flags PathFlags(const TestPath& path);

// Writes the domains through bvl::Writer (both passes) into path.
void WriteList(const std::string& path, const std::vector<TestDomain>& domains, BVBaseType type = kBVBaseTypeBlack,
               double date = 0, uint32_t declaredCount = ~0u);
void WriteBytes(const std::string& path, const std::string& bytes);
std::string ReadBytes(const std::string& path);

// Little-endian pieces for hand-made files.
std::string LE16(uint16_t v);
std::string LE32(uint32_t v);
std::string LE64(uint64_t v);
std::string Header(uint32_t bucketCount, uint32_t domainCount = 1, uint8_t type = 1, int64_t date = 0);

// The names in a folder (without "." and ".."), sorted; empty when it
// cannot be read.
std::vector<std::string> FolderEntries(const std::string& dir);

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Collects the log lines written while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> Lines() const;
};

}  // namespace bvl::testing
