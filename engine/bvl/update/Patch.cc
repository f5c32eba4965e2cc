#include "bvl/update/Patch.h"

#include <sys/random.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <random>

CXX_DEFINE_CLASS(bvl::update, Patch, CXX::Object);

namespace bvl::update {

namespace {

constexpr size_t kHeaderSize = 32;
// The smallest record: a key and the end byte.
constexpr uint64_t kMinRecordSize = kKeySize + 1;
// Pools are sized from the announced count, but never beyond what the
// stream can still deliver (or this many slots when it cannot tell), so a
// header that announces far more records than the file holds cannot make
// us allocate for them.
constexpr uint64_t kMinPoolSlots = 65536;

uint16_t Read16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Read32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
int64_t Read64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return int64_t(v);
}

// Reads exactly n bytes. The stream raises on every state (see AddFile), so
// a short read becomes the stream's own read error. Reading through the
// buffer directly spares a sentry per field.
void Read(std::istream& in, void* out, std::streamsize n) {
  if (in.rdbuf()->sgetn(static_cast<char*>(out), n) != n) in.setstate(std::ios::eofbit | std::ios::failbit);
}

uint8_t ReadByte(std::istream& in) {
  int c = in.rdbuf()->sbumpc();
  if (c == std::char_traits<char>::eof()) in.setstate(std::ios::eofbit | std::ios::failbit);
  return uint8_t(c);
}

uint16_t ReadWord(std::istream& in) {
  uint8_t b[2];
  Read(in, b, 2);
  return Read16(b);
}

// Reads the words of a domain or www operation.
void ReadWords(std::istream& in, Op op, uint16_t& first, uint16_t& second) {
  if (op.IsDelete()) {
    first = second = 0xFFFF;
    return;
  }
  first = ReadWord(in);
  second = (first & 0x8000) ? ReadWord(in) : 0xFFFF;
}

// The per-process seed of the key hashes: unknown to whoever writes a patch
// file, so that no set of keys can be made to collide on purpose.
struct HashSeed {
  uint64_t k[4];
};

const HashSeed& Seed() {
  static const HashSeed seed = [] {
    HashSeed s;
    if (getrandom(s.k, sizeof s.k, 0) != ssize_t(sizeof s.k)) {
      std::random_device device;
      for (uint64_t& k : s.k) k = uint64_t(device()) << 32 | device();
    }
    return s;
  }();
  return seed;
}

// A 64 x 64 -> 128-bit multiplication folded to 64 bits.
uint64_t Mix(uint64_t a, uint64_t b) {
  const unsigned __int128 m = (unsigned __int128)a * b;
  return uint64_t(m) ^ uint64_t(m >> 64);
}

uint64_t Load8(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}

uint64_t Load2(const uint8_t* p) { return uint64_t(p[0]) | uint64_t(p[1]) << 8; }

}  // namespace

uint64_t KeyHash(const uint8_t* key) {
  const HashSeed& s = Seed();
  const uint64_t h = Mix(Load8(key) ^ s.k[0], Load2(key + 8) ^ s.k[1]);
  return Mix(h ^ s.k[2], s.k[3] | 1);
}

uint64_t KeyHash(const uint8_t* domain, const uint8_t* path) {
  const HashSeed& s = Seed();
  uint64_t h = Mix(Load8(domain) ^ s.k[0], (Load2(domain + 8) | Load2(path + 8) << 16) ^ s.k[1]);
  h = Mix(h ^ s.k[2], Load8(path) ^ s.k[3]);
  return Mix(h ^ s.k[0], s.k[1] | 1);
}

// ---- PathIndex ---------------------------------------------------------------

Patch::PathIndex::Slot* Patch::PathIndex::Find(const std::vector<PathNode>& nodes, const uint8_t* domain,
                                               const uint8_t* path, uint32_t hash) const {
  if (size_ == 0) return nullptr;
  const size_t mask = capacity_ - 1;
  for (size_t i = Home(hash);; i = (i + 1) & mask) {
    Slot* slot = &slots_[i];
    if (slot->node == kNoNode) return nullptr;
    if (slot->hash != hash) continue;
    const PathNode& node = nodes[slot->node];
    if (memcmp(node.op.path, path, kKeySize) == 0 && memcmp(node.domain, domain, kKeySize) == 0) return slot;
  }
}

void Patch::PathIndex::ReserveOne() {
  if (size_ < capacity_ - capacity_ / 4) return;
  const size_t capacity = capacity_ ? capacity_ * 2 : 16;
  if (budget_) budget_->Charge(capacity * sizeof(Slot));
  std::unique_ptr<Slot[]> slots;
  try {
    slots.reset(new Slot[capacity]);
  } catch (...) {
    if (budget_) budget_->Refund(capacity * sizeof(Slot));
    throw;
  }
  for (size_t i = 0; i < capacity; ++i) slots[i].node = kNoNode;
  if (budget_) budget_->Refund(capacity_ * sizeof(Slot));
  std::swap(slots, slots_);
  const size_t old = capacity_;
  capacity_ = capacity;
  shift_ = 64;
  for (size_t c = capacity; c > 1; c >>= 1) --shift_;
  const size_t mask = capacity - 1;
  for (size_t i = 0; i < old; ++i) {
    if (slots[i].node == kNoNode) continue;
    size_t at = Home(slots[i].hash);
    while (slots_[at].node != kNoNode) at = (at + 1) & mask;
    slots_[at] = slots[i];
  }
}

void Patch::PathIndex::Insert(uint32_t node, uint32_t hash) {
  const size_t mask = capacity_ - 1;
  size_t at = Home(hash);
  while (slots_[at].node != kNoNode) at = (at + 1) & mask;
  slots_[at] = Slot{node, hash};
  ++size_;
}

void Patch::PathIndex::Erase(Slot* slot) {
  const size_t mask = capacity_ - 1;
  size_t hole = size_t(slot - slots_.get());
  --size_;
  for (;;) {
    slots_[hole].node = kNoNode;
    size_t next = hole;
    for (;;) {
      next = (next + 1) & mask;
      if (slots_[next].node == kNoNode) return;
      const size_t home = Home(slots_[next].hash);
      if (((next - home) & mask) >= ((next - hole) & mask)) break;
    }
    slots_[hole] = slots_[next];
    hole = next;
  }
}

void Patch::PathIndex::Clear() {
  if (budget_) budget_->Refund(capacity_ * sizeof(Slot));
  slots_.reset();
  capacity_ = size_ = 0;
  shift_ = 64;
}

// Merge table for one slot:
//   present  new      result
//   none     any      the new op and words
//   any      none     unchanged
//   add      add      unchanged
//   add      modify   add with the new words
//   add      delete   NoOp (words left)
//   modify   add      unchanged
//   modify   modify   the new words
//   modify   delete   delete, words 0xFFFF
//   delete   add      modify with the new words
//   delete   modify   unchanged
//   delete   delete   unchanged
void MergeDomainOperation(Op& e, uint16_t& eFirst, uint16_t& eSecond, Op n, uint16_t nFirst, uint16_t nSecond) {
  if (n.IsNone()) return;
  switch (e.kind()) {
    case Op::kNone:
      e = n;
      eFirst = nFirst;
      eSecond = nSecond;
      return;
    case Op::kAdd:
      if (n.kind() == Op::kModify) {
        eFirst = nFirst;
        eSecond = nSecond;
      } else if (n.kind() == Op::kDelete) {
        e = Op::NoOp;
      }
      return;
    case Op::kModify:
      if (n.kind() == Op::kModify) {
        eFirst = nFirst;
        eSecond = nSecond;
      } else if (n.kind() == Op::kDelete) {
        e = e.WithKind(Op::kDelete);
        eFirst = eSecond = 0xFFFF;
      }
      return;
    case Op::kDelete:
      if (n.kind() == Op::kAdd) {
        e = e.WithKind(Op::kModify);
        eFirst = nFirst;
        eSecond = nSecond;
      }
      return;
  }
}

Patch* Patch::Create() {
  return CXX::Create<Patch>([](Patch* self) {
    self->type_ = 0;
    self->date_ = 0;
    self->firstDate_ = 0;
    self->freePathNode_ = kNoNode;
    self->pathCount_ = 0;
    self->pools_ = nullptr;
    self->cancelled_ = nullptr;
    self->budget_.SetLimit(kMaxMemory);
    self->domains_.SetBudget(&self->budget_);
    self->pathHeads_.SetBudget(&self->budget_);
    self->pathIndex_.SetBudget(&self->budget_);
  });
}

void Patch::Dealloc() {
  pathHeads_.Clear();
  pathIndex_.Clear();
  pathNodes_ = std::vector<PathNode>();
  domains_.Clear();
  while (pools_) {
    DigestPool* next = pools_->nextPool;
    delete[] pools_->storage;
    delete pools_;
    pools_ = next;
  }
  CXX::Object::Dealloc();
}

uint8_t* Patch::NextSlot(uint64_t remaining, uint64_t streamBound) {
  if (!pools_ || pools_->freeSlots == 0) {
    uint64_t slots = std::min(remaining, std::max(streamBound / kMinRecordSize, kMinPoolSlots));
    budget_.Charge(sizeof(DigestPool) + size_t(slots) * kKeySize);
    auto* pool = new DigestPool{slots, nullptr, nullptr, pools_};
    try {
      pool->storage = new uint8_t[slots * kKeySize];
    } catch (...) {
      delete pool;
      throw;
    }
    pool->next = pool->storage;
    pools_ = pool;
  }
  uint8_t* slot = pools_->next;
  pools_->next += kKeySize;
  pools_->freeSlots--;
  return slot;
}

void Patch::AddFile(std::istream& in) {
  in.exceptions(std::ios::badbit | std::ios::failbit | std::ios::eofbit);

  uint8_t header[kHeaderSize];
  Read(in, header, kHeaderSize);
  if (memcmp(header, "bvlp", 4) != 0) throw CXX::SystemError("invalid patch file (signature does not match)");
  if (Read16(header + 4) != 1) throw CXX::SystemError("Unsupported patch file version");
  const uint32_t fileType = header[6];
  if (type_ == 0) {
    type_ = fileType;
  } else if (fileType != type_) {
    throw CXX::SystemError("inconsistent patch type");
  }
  const double date = double(Read64(header + 8)) / 1000000.0;
  if (!(date > date_)) throw CXX::SystemError("Out of order patch files detected");
  if (date_ == 0) firstDate_ = date;
  date_ = date;

  const uint32_t count = Read32(header + 16);
  const std::streamsize available = in.rdbuf()->in_avail();
  const uint64_t streamBound = available > 0 ? uint64_t(available) : 0;
  if (count != 0) {
    uint64_t expected = std::min<uint64_t>(count, std::max(streamBound / kMinRecordSize, kMinPoolSlots));
    domains_.Reserve(domains_.size() + expected);
  }
  // The first pool of this file is pushed even when it stays empty, so that
  // every file owns its own storage.
  budget_.Charge(sizeof(DigestPool));
  pools_ = new DigestPool{0, nullptr, nullptr, pools_};

  uint32_t untilCancelCheck = kCancelCheckInterval;
  auto step = [&] {
    if (--untilCancelCheck != 0) return;
    untilCancelCheck = kCancelCheckInterval;
    if (cancelled_ && cancelled_->load(std::memory_order_relaxed)) throw CXX::UserCancelError();
  };
  for (uint64_t i = 0; i < count; ++i) {
    step();
    uint8_t* key = NextSlot(count - i, streamBound);
    Read(in, key, kKeySize);
    const BvlDigest domain(key);
    DomainOperation record;
    for (;;) {
      const Op op = ReadByte(in);
      if (op == Op::kEnd) break;
      step();
      switch (op.target()) {
        case Op::kPath: {
          PathOperation path;
          path.op = op;
          Read(in, path.path, kKeySize);
          if (!op.IsDelete()) {
            uint8_t flags[4];
            Read(in, flags, 4);
            path.flags = Read32(flags);
          }
          InsertPathOperation(domain, path);
          break;
        }
        case Op::kDomain:
          record.domainOp = op;
          ReadWords(in, op, record.domainFirst, record.domainSecond);
          break;
        default:
          record.wwwOp = op;
          ReadWords(in, op, record.wwwFirst, record.wwwSecond);
          break;
      }
    }
    InsertDomainOperation(domain, record);
  }
}

void Patch::InsertDomainOperation(const BvlDigest& domain, const DomainOperation& n) {
  auto [slot, inserted] = domains_.TryEmplace(domain, n);
  if (inserted) return;
  DomainOperation& e = slot->value;
  if (n.domainOp.IsDelete()) {
    ErasePaths(domain);
    if (e.domainOp.kind() == Op::kAdd) {
      domains_.Erase(slot);
    } else {
      e.domainOp = n.domainOp;
      e.wwwOp = Op::NoOp;
    }
    return;
  }
  // A slot that holds no operation yet takes the new one over (the first row
  // of the merge table): dropping it would lose a later file's change of a
  // domain whose earlier record only touched its paths or its other slot.
  MergeDomainOperation(e.domainOp, e.domainFirst, e.domainSecond, n.domainOp, n.domainFirst, n.domainSecond);
  MergeDomainOperation(e.wwwOp, e.wwwFirst, e.wwwSecond, n.wwwOp, n.wwwFirst, n.wwwSecond);
}

uint32_t Patch::NewPathNode(const BvlDigest& domain, const PathOperation& op) {
  uint32_t node = freePathNode_;
  if (node != kNoNode) {
    freePathNode_ = pathNodes_[node].next;
    pathNodes_[node] = PathNode{domain.Bytes(), op, kNoNode, kNoNode};
  } else {
    if (pathNodes_.size() >= kNoNode) throw std::bad_alloc();
    if (pathNodes_.size() == pathNodes_.capacity()) {
      // Grown by doubling, as push_back would, but charged first.
      const size_t capacity = std::max<size_t>(64, pathNodes_.capacity() * 2);
      budget_.Charge((capacity - pathNodes_.capacity()) * sizeof(PathNode));
      try {
        pathNodes_.reserve(capacity);
      } catch (...) {
        budget_.Refund((capacity - pathNodes_.capacity()) * sizeof(PathNode));
        throw;
      }
    }
    node = uint32_t(pathNodes_.size());
    pathNodes_.push_back(PathNode{domain.Bytes(), op, kNoNode, kNoNode});
  }
  ++pathCount_;
  return node;
}

void Patch::FreePathNode(uint32_t node) {
  pathNodes_[node].next = freePathNode_;
  freePathNode_ = node;
  --pathCount_;
}

void Patch::ErasePaths(const BvlDigest& domain) {
  auto* chain = pathHeads_.Find(domain);
  if (!chain) return;
  for (uint32_t node = chain->value.head; node != kNoNode;) {
    const PathNode& n = pathNodes_[node];
    const uint32_t next = n.next;
    const uint32_t hash = uint32_t(KeyHash(n.domain, n.op.path));
    pathIndex_.Erase(pathIndex_.Find(pathNodes_, n.domain, n.op.path, hash));
    FreePathNode(node);
    node = next;
  }
  pathHeads_.Erase(chain);
}

void Patch::RemovePathNode(DigestTable<PathChain>::Slot* chain, PathIndex::Slot* indexed) {
  const uint32_t node = indexed->node;
  const uint32_t next = pathNodes_[node].next, previous = pathNodes_[node].previous;
  if (previous == kNoNode) {
    chain->value.head = next;
  } else {
    pathNodes_[previous].next = next;
  }
  if (next == kNoNode) {
    chain->value.tail = previous;
  } else {
    pathNodes_[next].previous = previous;
  }
  pathIndex_.Erase(indexed);
  FreePathNode(node);
  if (chain->value.head == kNoNode) pathHeads_.Erase(chain);
}

const PathOperation* Patch::FindPathOperation(const BvlDigest& domain, const BvlDigest& path) const {
  const uint32_t hash = uint32_t(KeyHash(domain.Bytes(), path.Bytes()));
  const PathIndex::Slot* slot = pathIndex_.Find(pathNodes_, domain.Bytes(), path.Bytes(), hash);
  return slot ? &pathNodes_[slot->node].op : nullptr;
}

void Patch::InsertPathOperation(const BvlDigest& domain, PathOperation n) {
  const uint32_t hash = uint32_t(KeyHash(domain.Bytes(), n.path));
  PathIndex::Slot* indexed = pathIndex_.Find(pathNodes_, domain.Bytes(), n.path, hash);
  if (!indexed) {
    // Everything that can fail comes before anything is linked.
    auto* chain = pathHeads_.Find(domain);
    pathIndex_.ReserveOne();
    if (!chain) pathHeads_.Reserve(pathHeads_.size() + 1);
    const uint32_t node = NewPathNode(domain, n);
    pathIndex_.Insert(node, hash);
    if (!chain) {
      pathHeads_.TryEmplace(domain, PathChain{node, node});
    } else {
      // New paths go to the end of the chain, in the order they arrive.
      pathNodes_[chain->value.tail].next = node;
      pathNodes_[node].previous = chain->value.tail;
      chain->value.tail = node;
    }
    return;
  }
  PathOperation& e = pathNodes_[indexed->node].op;
  switch (e.op.kind()) {
    case Op::kAdd:
      if (n.op.kind() == Op::kDelete) {
        RemovePathNode(pathHeads_.Find(domain), indexed);
      } else if (n.op.kind() == Op::kModify) {
        e.flags = n.flags;
      }
      break;
    case Op::kModify:
      if (n.op.kind() == Op::kDelete) {
        e.op = Op::kPathDelete;
        e.flags = 0;
      } else if (n.op.kind() == Op::kModify) {
        e.flags = n.flags;
      }
      break;
    case Op::kDelete:
      if (n.op.kind() == Op::kAdd) {
        e.op = Op::kPathModify;
        e.flags = n.flags;
      }
      break;
    case Op::kNone:
      break;
  }
}

}  // namespace bvl::update
