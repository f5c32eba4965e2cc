// Rewriting a dictionary with a merged patch: two passes over the old
// records and the patch's new domains through the list writer.

#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "bvl/Dictionary.h"
#include "bvl/ListVerifier.h"
#include "bvl/Writer.h"
#include "bvl/update/Patch.h"

namespace bvl {

using update::DomainOperation;
using update::Op;
using update::Patch;
using update::PathOperation;

namespace {

BvlPath::Flags PathFlags(uint32_t word) { return BvlPath::Flags::FromWord(word); }

// The smallest record: a key and a word A.
constexpr uint64_t kMinRecordSize = kKeySize + 2;

}  // namespace

void Dictionary::Update(const Patch& patch, int fd, const std::atomic<bool>* cancelled) const {
  // The rewrite trusts the old file's counts and looks every patch entry up
  // in it: a damaged file, or one whose chains are long, is not rewritten.
  try {
    ListVerifier::Verify(*this);
  } catch (const CXX::SystemError&) {
    throw CXX::SystemError("corrupted dictionary ?");
  }
  // Never more domains than the data can hold, whatever the header says.
  int64_t count = std::min<uint64_t>(domainCount_, uint64_t(dataEnd_ - dataStart_) / kMinRecordSize);
  for (const auto& [key, op] : patch.DomainOperations()) {
    const bool present = LookupDomain(key).domain.IsPresent();
    if (!present) {
      if (!op.domainOp.IsDelete()) ++count;
    } else if (op.domainOp.IsDelete()) {
      --count;
    }
  }
  count = std::clamp<int64_t>(count, 0, UINT32_MAX);
  // A writer declared for no domain makes a file without buckets, which the
  // reader refuses; a list that loses its last domain is written with one
  // empty bucket and a domain count of 0 instead.
  const uint32_t declared = count == 0 ? 1 : uint32_t(count);
  CXX::Ref<Writer> writer = CXX::Ref<Writer>::Adopt(Writer::WithFile(fd, type_, declared));
  Update(patch, *writer, cancelled);
  writer->FinalizeIndex(patch.Date());
  Update(patch, *writer, cancelled);
  writer->Finalize();
  if (count == 0) {
    const uint8_t zero[4] = {0, 0, 0, 0};
    if (pwrite(fd, zero, sizeof zero, 16) != ssize_t(sizeof zero)) CXX::throw_errno("pwrite", errno);
  }
}

void Dictionary::Update(const Patch& patch, Writer& writer, const std::atomic<bool>* cancelled) const {
  uint32_t untilCancelCheck = 1;
  auto step = [&] {
    if (--untilCancelCheck != 0) return;
    untilCancelCheck = kCancelCheckInterval;
    if (cancelled && cancelled->load(std::memory_order_relaxed)) throw CXX::UserCancelError();
  };
  // Part A: the existing records, in file order.
  const uint8_t* p = dataStart_;
  for (uint32_t i = 0; i < domainCount_; ++i) {
    step();
    if (p >= dataEnd_) throw CXX::SystemError("corrupted dictionary ?");
    const Record record = ReadRecord(p);
    p += record.size;
    const BvlDigest key = record.Key();
    const DomainOperation* op = patch.FindDomainOperation(key);
    if (op && op->domainOp.IsDelete()) continue;

    writer.StartDomain(key);
    if (op && op->domainOp.IsAddOrModify()) {
      writer.SetDomainFlags(BvlFlags::FromWord(op->domainFirst), BvlFlags::FromWord(op->domainSecond));
    } else {
      writer.SetDomainFlags(record.domain.FirstFlags(), record.domain.SecondFlags());
    }
    if (op && op->wwwOp.IsDelete()) {
      // No www part: the writer keeps www paths in the domain part.
    } else if (op && op->wwwOp.IsAddOrModify()) {
      writer.SetWWWFlags(BvlFlags::FromWord(op->wwwFirst), BvlFlags::FromWord(op->wwwSecond));
    } else if (record.www.IsPresent()) {
      writer.SetWWWFlags(record.www.FirstFlags(), record.www.SecondFlags());
    }

    Patch::PathRange range = op ? patch.PathOperations(key) : Patch::PathRange{};
    const bool hasPathOps = op && range.first != range.second;
    for (const BvlEntry* part : {&record.domain, &record.www}) {
      const BvlPath* paths = part->Paths();
      for (uint16_t j = 0; j < part->PathCount(); ++j) {
        const BvlPath& path = paths[j];
        const BvlDigest pathKey(path.key);
        if (hasPathOps) {
          if (const PathOperation* pathOp = patch.FindPathOperation(key, pathKey)) {
            if (!pathOp->op.IsDelete()) writer.AddPath(pathKey, PathFlags(pathOp->flags));
            continue;
          }
        }
        writer.AddPath(pathKey, PathFlags(path.Word()));
      }
    }
    if (hasPathOps) {
      for (auto it = range.first; it != range.second; ++it) {
        const PathOperation& pathOp = it->second;
        if (pathOp.op.IsDelete()) continue;
        if (record.domain.LookupPath(pathOp.Path()) || record.www.LookupPath(pathOp.Path())) continue;
        writer.AddPath(pathOp.Path(), PathFlags(pathOp.flags));
      }
    }
    writer.EndDomain();
  }

  // Part B: the domains the list does not hold yet, in key order. The
  // patch's tables are hashed with a per-process seed; writing the new
  // domains in key order keeps the file the same from one process to the
  // next.
  std::vector<std::pair<BvlDigest, const DomainOperation*>> added;
  for (const auto& [key, op] : patch.DomainOperations()) {
    step();
    if (op.domainOp.IsDelete()) continue;
    if (LookupDomain(key).domain.IsPresent()) continue;
    added.emplace_back(key, &op);
  }
  std::sort(added.begin(), added.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [key, entry] : added) {
    step();
    const DomainOperation& op = *entry;
    writer.StartDomain(key);
    writer.SetDomainFlags(BvlFlags::FromWord(op.domainFirst), BvlFlags::FromWord(op.domainSecond));
    if (op.wwwOp != Op::NoOp) writer.SetWWWFlags(BvlFlags::FromWord(op.wwwFirst), BvlFlags::FromWord(op.wwwSecond));
    auto [first, last] = patch.PathOperations(key);
    for (auto it = first; it != last; ++it) {
      if (it->second.op.IsDelete()) continue;
      writer.AddPath(it->second.Path(), PathFlags(it->second.flags));
    }
    writer.EndDomain();
  }

  if (p != dataEnd_) throw CXX::SystemError("corrupted dictionary ?");
}

}  // namespace bvl
