/*
 * Appends records to a byte string in call order and puts a header in front only when the bytes
 * are asked for, so the record count is known by then. A record is a domain key, its operations
 * and an end byte; nothing enforces that order, so callers can also build malformed patches.
 */
#include "TestPatches.h"

#include "bvl/BvlDigest.h"
#include "bvl/TestLists.h"

namespace bvl::update::testing {

using bvl::testing::LE16;
using bvl::testing::LE32;
using bvl::testing::LE64;

std::string KeyOf(const std::string& text) { return bvl::testing::Key(text); }

PatchBuilder& PatchBuilder::Domain(const std::string& name) { return RawDomain(KeyOf(name)); }

PatchBuilder& PatchBuilder::RawDomain(const std::string& key) {
  // Longer keys are cut to 10 bytes; shorter ones go in unpadded.
  body_ += key.substr(0, 10);
  records_++;
  return *this;
}

void PatchBuilder::SlotOp(uint8_t code, uint16_t first, int second) {
  body_.push_back(char(code));
  // Kind 3 carries no words, so both arguments are ignored.
  if ((code & 3) == 3) return;
  if (second < 0) {
    body_ += LE16(uint16_t(first & 0x7FFF));
  } else {
    // Bit 15 announces the second word: first 3, second 5 gives 0x8003, then 5.
    body_ += LE16(uint16_t(first | 0x8000));
    body_ += LE16(uint16_t(second));
  }
}

PatchBuilder& PatchBuilder::DomainOp(uint8_t kind, uint16_t first, int second) {
  SlotOp(uint8_t(0x04 | kind), first, second);
  return *this;
}

PatchBuilder& PatchBuilder::WWWOp(uint8_t kind, uint16_t first, int second) {
  SlotOp(uint8_t(0x00 | kind), first, second);
  return *this;
}

PatchBuilder& PatchBuilder::PathOp(uint8_t kind, const std::string& path, uint32_t flags) {
  body_.push_back(char(0x08 | kind));
  body_ += KeyOf(path);
  if (kind != 3) body_ += LE32(flags);
  return *this;
}

PatchBuilder& PatchBuilder::End() {
  body_.push_back(char(0xFF));
  return *this;
}

std::string PatchBuilder::Bytes() const {
  std::string s = "bvlp";
  s += LE16(1);
  s.push_back(char(type_));
  s.push_back(0);
  s += LE64(uint64_t(date_));
  // A count set by Count() wins, even 0 or one that disagrees with the records.
  s += LE32(count_ >= 0 ? uint32_t(count_) : records_);
  s.append(12, '\0');
  return s + body_;
}

std::string PatchResponse(const std::vector<std::string>& files, int count) {
  std::string s = "bvlp 1 " + std::to_string(count < 0 ? int(files.size()) : count) + "\n";
  int64_t date = 1;
  for (const std::string& f : files) {
    // Dates run 1, 2, 3 by position, independent of those inside the files.
    s += "patch " + std::to_string(date++) + " " + std::to_string(f.size()) + "\n";
    s += f;
  }
  return s;
}

std::string WholeResponse(const std::string& list, int64_t dateMicros) {
  return "bvlp 1 -1\npatch " + std::to_string(dateMicros) + " " + std::to_string(list.size()) + "\n" + list;
}

}  // namespace bvl::update::testing
