#include "bvl/update/Patch.h"

#include <algorithm>
#include <cstring>
#include <new>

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

}  // namespace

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
  });
}

void Patch::Dealloc() {
  pathHeads_.Clear();
  pathNodes_.clear();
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
  pools_ = new DigestPool{0, nullptr, nullptr, pools_};

  for (uint64_t i = 0; i < count; ++i) {
    uint8_t* key = NextSlot(count - i, streamBound);
    Read(in, key, kKeySize);
    const BvlDigest domain(key);
    DomainOperation record;
    for (;;) {
      const Op op = ReadByte(in);
      if (op == Op::kEnd) break;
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
    pathNodes_[node] = PathNode{domain.Bytes(), op, kNoNode};
  } else {
    if (pathNodes_.size() >= kNoNode) throw std::bad_alloc();
    node = uint32_t(pathNodes_.size());
    pathNodes_.push_back(PathNode{domain.Bytes(), op, kNoNode});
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
  auto* head = pathHeads_.Find(domain);
  if (!head) return;
  for (uint32_t node = head->value; node != kNoNode;) {
    const uint32_t next = pathNodes_[node].next;
    FreePathNode(node);
    node = next;
  }
  pathHeads_.Erase(head);
}

const PathOperation* Patch::FindPathOperation(const BvlDigest& domain, const BvlDigest& path) const {
  for (auto [first, last] = PathOperations(domain); first != last; ++first) {
    const PathOperation& op = first->second;
    if (memcmp(op.path, path.Bytes(), kKeySize) == 0) return &op;
  }
  return nullptr;
}

void Patch::InsertPathOperation(const BvlDigest& domain, PathOperation n) {
  auto* head = pathHeads_.Find(domain);
  if (!head) {
    const uint32_t node = NewPathNode(domain, n);
    try {
      pathHeads_.TryEmplace(domain, node);
    } catch (...) {
      FreePathNode(node);
      throw;
    }
    return;
  }
  uint32_t previous = kNoNode;
  uint32_t at = head->value;
  while (at != kNoNode && memcmp(pathNodes_[at].op.path, n.path, kKeySize) != 0) {
    previous = at;
    at = pathNodes_[at].next;
  }
  if (at == kNoNode) {
    // New paths go to the end of the chain, in the order they arrive.
    const uint32_t node = NewPathNode(domain, n);
    pathNodes_[previous].next = node;
    return;
  }
  PathOperation& e = pathNodes_[at].op;
  switch (e.op.kind()) {
    case Op::kAdd:
      if (n.op.kind() == Op::kDelete) {
        const uint32_t next = pathNodes_[at].next;
        if (previous == kNoNode) {
          head->value = next;
        } else {
          pathNodes_[previous].next = next;
        }
        FreePathNode(at);
        if (head->value == kNoNode) pathHeads_.Erase(head);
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
