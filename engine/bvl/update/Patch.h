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
//
// Merging is linear in the operations whatever the keys: the tables hash
// whole keys with a per-process random seed (so keys crafted to share
// bytes cannot pile up in one probe run), and path operations are indexed
// by (domain, path) as well as chained per domain. Memory is charged to a
// budget (kMaxMemory unless set): past it AddFile fails with SystemError
// "patch too large".

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <istream>
#include <memory>
#include <utility>
#include <vector>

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

// Hashes of whole keys under a random seed drawn once per process.
uint64_t KeyHash(const uint8_t* key);                         // 10 bytes
uint64_t KeyHash(const uint8_t* domain, const uint8_t* path);  // 10 + 10 bytes

// The bytes a patch may hold; Charge throws SystemError "patch too large"
// when they would pass the limit.
class MemoryBudget {
 public:
  void SetLimit(size_t limit) { limit_ = limit; }
  size_t Used() const { return used_; }
  void Charge(size_t bytes) {
    if (bytes > limit_ || used_ > limit_ - bytes) throw CXX::SystemError("patch too large");
    used_ += bytes;
  }
  void Refund(size_t bytes) { used_ -= bytes < used_ ? bytes : used_; }

 private:
  size_t used_ = 0;
  size_t limit_ = SIZE_MAX;
};

class Patch : public CXX::Object {
  CXX_DECLARE_CLASS(Patch, CXX::Object);

 public:
  // The memory one merged patch (one response) may take: a few of the
  // worst 2 MiB files, dozens of ordinary ones.
  static constexpr size_t kMaxMemory = size_t(64) << 20;
  // Operations merged between two looks at the cancel flag.
  static constexpr uint32_t kCancelCheckInterval = 4096;

  // The key's first four bytes as a little-endian number: the bucketing of
  // the list file. The tables below hash whole keys instead (KeyHash).
  static uint32_t digest_hash(const BvlDigest& d) { return d.Hash(); }

  // What operator-> gives for an iterator that yields pairs by value.
  template <class Pair>
  struct Arrow {
    Pair pair;
    const Pair* operator->() const { return &pair; }
  };

  // An open-addressing hash table from domain keys to Value in one flat
  // array. Keys are not copied: a slot holds a pointer to the 10 key bytes
  // (in a DigestPool) and 32 bits of the key's seeded hash, which settle
  // almost every comparison without touching the key bytes, so a lookup
  // costs one cache line where a node-based map costs a chain of them.
  //
  // Linear probing over a power-of-two array kept at most 3/4 full. A key's
  // home slot is its hash spread by a multiplication. Erasing moves the rest
  // of the probe run back: there are no tombstones. Iteration runs in slot
  // order; inserting or erasing invalidates iterators and value pointers.
  // The slot array is charged to the budget given, if any.
  template <class Value>
  class DigestTable {
   public:
    struct Slot {
      const uint8_t* key;  // null: free
      uint32_t hash;
      Value value;
    };

    // Yields (key, value) pairs by value; the value is a reference into the
    // table.
    class const_iterator {
     public:
      using value_type = std::pair<BvlDigest, const Value&>;
      const_iterator() = default;
      const_iterator(const Slot* at, const Slot* end) : at_(at), end_(end) { SkipFree(); }
      value_type operator*() const { return value_type(BvlDigest(at_->key), at_->value); }
      Arrow<value_type> operator->() const { return {**this}; }
      const_iterator& operator++() {
        ++at_;
        SkipFree();
        return *this;
      }
      bool operator==(const const_iterator& other) const { return at_ == other.at_; }

     private:
      void SkipFree() {
        while (at_ != end_ && !at_->key) ++at_;
      }
      const Slot* at_ = nullptr;
      const Slot* end_ = nullptr;
    };

    DigestTable() = default;
    DigestTable(const DigestTable&) = delete;
    DigestTable& operator=(const DigestTable&) = delete;

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const_iterator begin() const { return const_iterator(slots_.get(), slots_.get() + capacity_); }
    const_iterator end() const { return const_iterator(slots_.get() + capacity_, slots_.get() + capacity_); }

    // The slot holding key, or null.
    Slot* Find(const BvlDigest& key) const {
      if (size_ == 0) return nullptr;
      Slot* slot = Probe(key, uint32_t(KeyHash(key.Bytes())));
      return slot->key ? slot : nullptr;
    }

    // The slot of key, filled with value when key was absent (second: true).
    // The table keeps key.Bytes(), which must outlive it.
    std::pair<Slot*, bool> TryEmplace(const BvlDigest& key, const Value& value) {
      if (size_ >= MaxLoad(capacity_)) Rehash(CapacityFor(size_ + 1));
      const uint32_t hash = uint32_t(KeyHash(key.Bytes()));
      Slot* slot = Probe(key, hash);
      if (slot->key) return {slot, false};
      slot->key = key.Bytes();
      slot->hash = hash;
      slot->value = value;
      ++size_;
      return {slot, true};
    }

    // Grows the table once so that it holds n keys without growing again.
    void Reserve(size_t n) {
      if (n > MaxLoad(capacity_)) Rehash(CapacityFor(n));
    }

    void Erase(Slot* slot) {
      const size_t mask = capacity_ - 1;
      size_t hole = size_t(slot - slots_.get());
      --size_;
      for (;;) {
        slots_[hole].key = nullptr;
        size_t next = hole;
        for (;;) {
          next = (next + 1) & mask;
          if (!slots_[next].key) return;
          // The entry at next may fill the hole when the hole lies between
          // its home slot and next.
          const size_t home = Home(slots_[next].hash);
          if (((next - home) & mask) >= ((next - hole) & mask)) break;
        }
        slots_[hole] = slots_[next];
        hole = next;
      }
    }

    void Clear() {
      if (budget_) budget_->Refund(capacity_ * sizeof(Slot));
      slots_.reset();
      capacity_ = size_ = 0;
      shift_ = 64;
    }

    void SetBudget(MemoryBudget* budget) { budget_ = budget; }

   private:
    static size_t MaxLoad(size_t capacity) { return capacity - capacity / 4; }
    static size_t CapacityFor(size_t n) {
      size_t capacity = 16;
      while (MaxLoad(capacity) < n) capacity *= 2;
      return capacity;
    }
    size_t Home(uint32_t hash) const { return size_t((uint64_t(hash) * 0x9E3779B97F4A7C15ull) >> shift_); }

    // The slot holding key, or the free slot where it belongs.
    // REQUIRES: capacity_ > 0.
    Slot* Probe(const BvlDigest& key, uint32_t hash) const {
      const size_t mask = capacity_ - 1;
      for (size_t i = Home(hash);; i = (i + 1) & mask) {
        Slot* slot = &slots_[i];
        if (!slot->key) return slot;
        if (slot->hash == hash && memcmp(slot->key, key.Bytes(), kKeySize) == 0) return slot;
      }
    }

    void Rehash(size_t capacity) {
      if (budget_) budget_->Charge(capacity * sizeof(Slot));
      std::unique_ptr<Slot[]> slots;
      try {
        slots.reset(new Slot[capacity]());
      } catch (...) {
        if (budget_) budget_->Refund(capacity * sizeof(Slot));
        throw;
      }
      if (budget_) budget_->Refund(capacity_ * sizeof(Slot));
      int shift = 64;
      for (size_t c = capacity; c > 1; c >>= 1) --shift;
      const size_t mask = capacity - 1;
      std::swap(slots, slots_);
      const size_t old = capacity_;
      capacity_ = capacity;
      shift_ = shift;
      for (size_t i = 0; i < old; ++i) {
        if (!slots[i].key) continue;
        size_t at = Home(slots[i].hash);
        while (slots_[at].key) at = (at + 1) & mask;
        slots_[at] = slots[i];
      }
    }

    std::unique_ptr<Slot[]> slots_;
    size_t capacity_ = 0;
    size_t size_ = 0;
    int shift_ = 64;
    MemoryBudget* budget_ = nullptr;
  };

  using DomainMap = DigestTable<DomainOperation>;

  // The path operations of one domain: a chain through the path node array,
  // in the order they arrived.
  struct PathNode {
    const uint8_t* domain;
    PathOperation op;
    uint32_t next;
    uint32_t previous;
  };
  static constexpr uint32_t kNoNode = UINT32_MAX;
  struct PathChain {
    uint32_t head;
    uint32_t tail;
  };

  // Path nodes by (domain, path): open addressing over node numbers, with
  // the same probing as DigestTable; keys are read from the nodes.
  class PathIndex {
   public:
    struct Slot {
      uint32_t node;  // kNoNode: free
      uint32_t hash;
    };

    PathIndex() = default;
    PathIndex(const PathIndex&) = delete;
    PathIndex& operator=(const PathIndex&) = delete;

    void SetBudget(MemoryBudget* budget) { budget_ = budget; }
    // The slot of the node for (domain, path), or null.
    Slot* Find(const std::vector<PathNode>& nodes, const uint8_t* domain, const uint8_t* path, uint32_t hash) const;
    // Room for one more node, so that the next Insert cannot fail.
    void ReserveOne();
    // REQUIRES: ReserveOne() since the last Insert; the node is not indexed.
    void Insert(uint32_t node, uint32_t hash);
    void Erase(Slot* slot);
    void Clear();

   private:
    size_t Home(uint32_t hash) const { return size_t((uint64_t(hash) * 0x9E3779B97F4A7C15ull) >> shift_); }
    std::unique_ptr<Slot[]> slots_;
    size_t capacity_ = 0;
    size_t size_ = 0;
    int shift_ = 64;
    MemoryBudget* budget_ = nullptr;
  };

  // Walks one domain's path operations; yields (domain key, operation)
  // pairs by value, the operation a reference into the patch.
  class PathIterator {
   public:
    using value_type = std::pair<BvlDigest, const PathOperation&>;
    PathIterator() = default;
    PathIterator(const PathNode* nodes, uint32_t at) : nodes_(nodes), at_(at) {}
    value_type operator*() const { return value_type(BvlDigest(nodes_[at_].domain), nodes_[at_].op); }
    Arrow<value_type> operator->() const { return {**this}; }
    PathIterator& operator++() {
      at_ = nodes_[at_].next;
      return *this;
    }
    bool operator==(const PathIterator& other) const { return at_ == other.at_; }

   private:
    const PathNode* nodes_ = nullptr;
    uint32_t at_ = kNoNode;
  };
  using PathRange = std::pair<PathIterator, PathIterator>;

  // Storage of the domain keys of one added file; a chain, newest first.
  struct DigestPool {
    uint64_t freeSlots;
    uint8_t* storage;
    uint8_t* next;
    DigestPool* nextPool;
  };

  // A new, empty patch (type 0, date 0, budget kMaxMemory) with one
  // reference.
  static Patch* Create();
  // The bytes the patch may take (it already holds what it holds).
  void SetMemoryLimit(size_t bytes) { budget_.SetLimit(bytes); }
  size_t MemoryUsed() const { return budget_.Used(); }
  // A flag that, once true, makes AddFile stop with CXX::UserCancelError
  // within kCancelCheckInterval operations. Null: never.
  void SetCancelFlag(const std::atomic<bool>* cancelled) { cancelled_ = cancelled; }
  void Dealloc() override;

  // Parses one patch file from in and merges it. Throws SystemError
  // "invalid patch file (signature does not match)", "Unsupported patch
  // file version", "inconsistent patch type", "Out of order patch files
  // detected" (checked in that order), the stream's read error
  // (std::ios_base::failure) for a file that ends early, "patch too large"
  // past the memory budget, and UserCancelError. The records read before
  // an error stay merged.
  void AddFile(std::istream& in);

  // Both keep domain.Bytes(), which must live as long as the patch.
  void InsertDomainOperation(const BvlDigest& domain, const DomainOperation& op);
  void InsertPathOperation(const BvlDigest& domain, PathOperation op);
  // The stored operation for (domain, path), or null.
  const PathOperation* FindPathOperation(const BvlDigest& domain, const BvlDigest& path) const;

  uint32_t Type() const { return type_; }
  // Seconds since 1970-01-01 UTC of the newest file added.
  double Date() const { return date_; }
  // Seconds since 1970-01-01 UTC of the oldest file added (0 for none).
  double FirstDate() const { return firstDate_; }
  const DomainMap& DomainOperations() const { return domains_; }
  const DomainOperation* FindDomainOperation(const BvlDigest& domain) const {
    auto* slot = domains_.Find(domain);
    return slot ? &slot->value : nullptr;
  }
  PathRange PathOperations(const BvlDigest& domain) const {
    auto* chain = pathHeads_.Find(domain);
    if (!chain) return PathRange{};
    return PathRange{PathIterator(pathNodes_.data(), chain->value.head), PathIterator(pathNodes_.data(), kNoNode)};
  }
  size_t PathOperationCount() const { return pathCount_; }

 private:
  // Removes every path operation stored under domain.
  void ErasePaths(const BvlDigest& domain);
  // Unlinks one node from its domain's chain and the index, and frees it.
  void RemovePathNode(DigestTable<PathChain>::Slot* chain, PathIndex::Slot* indexed);
  // A node holding op for domain, not linked yet.
  uint32_t NewPathNode(const BvlDigest& domain, const PathOperation& op);
  void FreePathNode(uint32_t node);
  // The next free 10-byte slot for a domain key; pushes a pool when the
  // present one is full. remaining: records still announced by the file.
  uint8_t* NextSlot(uint64_t remaining, uint64_t streamBound);

  uint32_t type_;
  double date_;
  double firstDate_;
  MemoryBudget budget_;
  const std::atomic<bool>* cancelled_;
  // Path operations: domain key to the first and last node of its chain in
  // pathNodes_, and (domain, path) to its node; freed nodes are chained
  // from freePathNode_ for reuse.
  DigestTable<PathChain> pathHeads_;
  PathIndex pathIndex_;
  std::vector<PathNode> pathNodes_;
  uint32_t freePathNode_;
  size_t pathCount_;
  DomainMap domains_;
  DigestPool* pools_;
};

}  // namespace bvl::update
