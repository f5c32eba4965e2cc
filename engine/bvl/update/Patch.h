#pragma once
// A merged patch: the pending changes of one or more patch files, merged in
// memory as they are added (oldest first), then applied to a list in one
// rewrite (bvl::Dictionary::Update).
//
// Patch file layout (all integers little-endian):
//
//   offset  size  field
//   0       4     signature "bvlp"
//   4       2     version, 1
//   6       1     list type (BVBaseType) the patch is for
//   7       1     reserved, not read
//   8       8     date, signed microseconds since 1970-01-01 UTC
//   16      4     record count
//   20      12    reserved, not read (the maker's diff tool keeps the date
//                 of the list it started from in bytes 20-27)
//   32      ...   record count domain records
//
// Domain record: the 10-byte domain key, any number of operations, the byte
// 0xFF. Each operation starts with an operation byte (Op):
//   bits 0-1  kind: 0 none, 1 add, 2 modify, 3 delete
//   bits 2-3  target: 1 domain slot, 2 one path, 0 or 3 www slot
//   bits 4-7  carried along
// A path operation is followed by the 10-byte path key and, unless it is a
// delete, a 32-bit path flags word (a delete stands for flags 0). A domain
// or www operation is followed, unless it is a delete, by a 16-bit first
// word and, when that word has bit 15 set, a 16-bit second word (else the
// second word is 0xFFFF); a delete stands for both words 0xFFFF.
//
// A Patch belongs to one thread at a time.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <unordered_map>

#include "CXXRuntime/CXXBase"
#include "bvl/BvlDigest.h"

namespace bvl::update {

// One operation byte as read from a patch file.
struct Op {
  enum Kind : uint8_t { kNone = 0, kAdd = 1, kModify = 2, kDelete = 3 };
  enum Target : uint8_t { kWWW = 0, kDomain = 1, kPath = 2, kWWWAlt = 3 };
  static constexpr uint8_t NoOp = 0;
  static constexpr uint8_t kEnd = 0xFF;  // ends a record; never an operation
  static constexpr uint8_t kPathModify = 0x0A;
  static constexpr uint8_t kPathDelete = 0x0B;

  uint8_t code = NoOp;

  constexpr Op() = default;
  constexpr Op(uint8_t c) : code(c) {}  // NOLINT: ops are bytes
  constexpr operator uint8_t() const { return code; }
  constexpr Kind kind() const { return Kind(code & 3); }
  constexpr Target target() const { return Target((code >> 2) & 3); }
  constexpr bool IsNone() const { return kind() == kNone; }
  constexpr bool IsDelete() const { return kind() == kDelete; }
  constexpr bool IsAddOrModify() const { return kind() == kAdd || kind() == kModify; }
  // The same op byte with another kind (target and upper bits kept).
  constexpr Op WithKind(Kind k) const { return Op(uint8_t((code & ~3u) | k)); }
};

// The pending change of one domain.
struct DomainOperation {
  Op domainOp;
  Op wwwOp;
  uint16_t domainFirst = 0;
  uint16_t wwwFirst = 0;
  uint16_t domainSecond = 0;
  uint16_t wwwSecond = 0;
};

// The pending change of one path of one domain.
struct PathOperation {
  Op op;
  uint32_t flags = 0;
  uint8_t path[kKeySize] = {};
  BvlDigest Path() const { return BvlDigest(path); }
};

// Merges one slot's operation: the present op e with its words, the new op n
// with its words (see the merge table in Patch.cc).
void MergeDomainOperation(Op& e, uint16_t& eFirst, uint16_t& eSecond, Op n, uint16_t nFirst, uint16_t nSecond);

class Patch : public CXX::Object {
  CXX_DECLARE_CLASS(Patch, CXX::Object);

 public:
  struct DigestHash {
    size_t operator()(const BvlDigest& d) const { return digest_hash(d); }
  };
  struct DigestEqual {
    bool operator()(const BvlDigest& a, const BvlDigest& b) const { return a == b; }
  };
  using DomainMap = std::unordered_map<BvlDigest, DomainOperation, DigestHash, DigestEqual>;
  using PathMap = std::unordered_multimap<BvlDigest, PathOperation, DigestHash, DigestEqual>;
  using PathRange = std::pair<PathMap::const_iterator, PathMap::const_iterator>;

  // Storage of the domain keys of one added file; a chain, newest first.
  struct DigestPool {
    uint64_t freeSlots;
    uint8_t* storage;
    uint8_t* next;
    DigestPool* nextPool;
  };

  // The key's first four bytes as a little-endian number: the same
  // bucketing as the list file.
  static uint32_t digest_hash(const BvlDigest& d) { return d.Hash(); }

  // A new, empty patch (type 0, date 0) with one reference.
  static Patch* Create();
  void Dealloc() override;

  // Parses one patch file from in and merges it. Throws SystemError
  // "invalid patch file (signature does not match)", "Unsupported patch
  // file version", "inconsistent patch type", "Out of order patch files
  // detected" (checked in that order), and the stream's read error
  // (std::ios_base::failure) for a file that ends early. The records read
  // before an error stay merged.
  void AddFile(std::istream& in);

  void InsertDomainOperation(const BvlDigest& domain, const DomainOperation& op);
  void InsertPathOperation(const BvlDigest& domain, PathOperation op);
  // The stored operation for (domain, path), or null.
  const PathOperation* FindPathOperation(const BvlDigest& domain, const BvlDigest& path) const;

  uint32_t Type() const { return type_; }
  // Seconds since 1970-01-01 UTC of the newest file added.
  double Date() const { return date_; }
  const DomainMap& DomainOperations() const { return domains_; }
  const DomainOperation* FindDomainOperation(const BvlDigest& domain) const {
    auto it = domains_.find(domain);
    return it == domains_.end() ? nullptr : &it->second;
  }
  PathRange PathOperations(const BvlDigest& domain) const { return paths_.equal_range(domain); }
  size_t PathOperationCount() const { return paths_.size(); }

 private:
  PathOperation* FindPath(const BvlDigest& domain, const BvlDigest& path);
  // The next free 10-byte slot for a domain key; pushes a pool when the
  // present one is full. remaining: records still announced by the file.
  uint8_t* NextSlot(uint64_t remaining, uint64_t streamBound);

  uint32_t type_;
  double date_;
  PathMap paths_;
  DomainMap domains_;
  DigestPool* pools_;
};

}  // namespace bvl::update
