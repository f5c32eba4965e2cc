#pragma once
// Test fixtures for patch files: a builder of patch bytes by domain and
// path names (keys are the SHA-1 keys of the texts), and response bodies.

#include <cstdint>
#include <string>
#include <vector>

namespace bvl::update::testing {

// Builds one patch file.
class PatchBuilder {
 public:
  explicit PatchBuilder(uint8_t type = 1, int64_t dateMicros = 1000000) : type_(type), date_(dateMicros) {}

  // Starts a record for the domain key text (or 10 raw key bytes).
  PatchBuilder& Domain(const std::string& name);
  PatchBuilder& RawDomain(const std::string& key);
  // A domain (target 1) or www (target 0) operation of kind 1..3. second ==
  // -1: no second word (bit 15 of the first word clear).
  PatchBuilder& DomainOp(uint8_t kind, uint16_t first = 0x3FFF, int second = -1);
  PatchBuilder& WWWOp(uint8_t kind, uint16_t first = 0x3FFF, int second = -1);
  // A path operation of kind 1..3 for the path key text.
  PatchBuilder& PathOp(uint8_t kind, const std::string& path, uint32_t flags = 0);
  // Ends the record (0xFF).
  PatchBuilder& End();
  // Overrides the announced record count.
  PatchBuilder& Count(uint32_t count) {
    count_ = int64_t(count);
    return *this;
  }

  std::string Bytes() const;

 private:
  void SlotOp(uint8_t code, uint16_t first, int second);

  uint8_t type_;
  int64_t date_;
  int64_t count_ = -1;
  uint32_t records_ = 0;
  std::string body_;
};

// The key bytes of a text.
std::string KeyOf(const std::string& text);

// A patch-mode response with these files.
std::string PatchResponse(const std::vector<std::string>& files, int count = -1);
// A whole-file response carrying one list file.
std::string WholeResponse(const std::string& list, int64_t dateMicros = 1);

}  // namespace bvl::update::testing
