/*
 * Checks how patch files are parsed and merged, by feeding hand-built byte strings to
 * Patch::AddFile and reading the result back through lookups and iterators. Files that go into one
 * patch need rising dates, since a date that is not later is refused, which the header test
 * provokes on purpose. The merge rules are pinned pair by pair, for slots by calling
 * MergeDomainOperation directly and for paths through two small files. The last test bypasses the
 * file format and compares the insert functions with a std::map model over a pseudo-random
 * sequence.
 */
#include "bvl/update/Patch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "tests/TestPatches.h"
#include "tests/TestServer.h"

namespace bvl::update {
namespace {

using testing::KeyOf;
using testing::PatchBuilder;

// Create hands out the patch with one reference; Adopt takes that one over instead of adding a
// second.
CXX::Ref<Patch> NewPatch() { return CXX::Ref<Patch>::Adopt(Patch::Create()); }

// Lets exceptions pass, so a file that should load but does not fails the test.
void Add(Patch& patch, const std::string& bytes) {
  std::istringstream in(bytes);
  patch.AddFile(in);
}

// Returns "" when the file was accepted. Stream failures become the fixed text "read error"
// because the wording of std::ios_base::failure depends on the standard library.
std::string AddError(Patch& patch, const std::string& bytes) {
  try {
    Add(patch, bytes);
  } catch (const CXX::SystemError& e) {
    return e.what();
  } catch (const std::ios_base::failure&) {
    return "read error";
  }
  return "";
}

// The key string only has to live through the lookup. The result points into the patch's domain
// table, so the next insert or erase of a domain can make it stale.
const DomainOperation* Find(const Patch& p, const std::string& name) {
  std::string key = KeyOf(name);
  return p.FindDomainOperation(BvlDigest(reinterpret_cast<const uint8_t*>(key.data())));
}

const PathOperation* FindPath(const Patch& p, const std::string& domain, const std::string& path) {
  std::string d = KeyOf(domain), k = KeyOf(path);
  return p.FindPathOperation(BvlDigest(reinterpret_cast<const uint8_t*>(d.data())),
                             BvlDigest(reinterpret_cast<const uint8_t*>(k.data())));
}

TEST(Patch, ParsesTheDocumentedExample) {
  std::string bytes = PatchBuilder(1, 1000000).RawDomain(std::string("\0\1\2\3\4\5\6\7\x08\x09", 10))
                          .DomainOp(1, 5)
                          .End()
                          .Bytes();
  // Insert the path operation of the example by hand: add, key 09..12, flags 7.
  bytes.insert(bytes.size() - 1, std::string("\x09\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10\x11\x12\x07\x00\x00\x00", 15));
  // 32 header bytes, 10 key bytes, 3 for the domain operation (op byte and one 16-bit word), 15
  // for the path operation (op byte, 10-byte key, 32-bit flags) and the closing 0xFF make 61.
  ASSERT_EQ(bytes.size(), 61u);
  auto patch = NewPatch();
  Add(*patch, bytes);
  EXPECT_EQ(patch->Type(), 1u);
  EXPECT_DOUBLE_EQ(patch->Date(), 1.0);
  ASSERT_EQ(patch->DomainOperations().size(), 1u);
  // The iterator yields a temporary pair, but its second member is a reference into the table, so
  // op stays valid after this statement.
  const DomainOperation& op = patch->DomainOperations().begin()->second;
  EXPECT_EQ(uint8_t(op.domainOp), 0x05);
  EXPECT_EQ(op.domainFirst, 5);
  // The first word, 5, has bit 15 clear, so the file holds no second word and the parser fills in
  // 0xFFFF.
  EXPECT_EQ(op.domainSecond, 0xFFFF);
  EXPECT_EQ(uint8_t(op.wwwOp), Op::NoOp);
  ASSERT_EQ(patch->PathOperationCount(), 1u);
  auto range = patch->PathOperations(patch->DomainOperations().begin()->first);
  // An empty range has both ends at kNoNode, so unequal ends mean at least one operation.
  ASSERT_NE(range.first, range.second);
  // Kind 1 (add) in bits 0-1 plus target 2 (path) in bits 2-3: 1 + 8 = 0x09.
  EXPECT_EQ(uint8_t(range.first->second.op), 0x09);
  EXPECT_EQ(range.first->second.flags, 7u);
  EXPECT_EQ(range.first->second.path[0], 0x09);
}

TEST(Patch, HeaderChecksInOrder) {
  std::string good = PatchBuilder(1, 5000000).Bytes();
  std::string badSig = good, badVersion = good, both = good;
  badSig[0] = 'x';
  badVersion[4] = 2;
  both[0] = 'x';
  both[4] = 2;
  // Every file but the last must load; an empty error means the last one loads too. The type rows
  // pin that type 0 gives way to a later type, while a type once set accepts neither another one
  // nor 0. The date rows pin that a date must be strictly later than the patch's, which starts at
  // 0, so even a first file dated 0 or -5 is refused.
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::string error;  // of the last file
  } cases[] = {
      {"signature", {badSig}, "invalid patch file (signature does not match)"},
      {"signature before version", {both}, "invalid patch file (signature does not match)"},
      {"version", {badVersion}, "Unsupported patch file version"},
      {"type 2 after 1", {PatchBuilder(1, 1).Bytes(), PatchBuilder(2, 2).Bytes()}, "inconsistent patch type"},
      {"type 0 after 1", {PatchBuilder(1, 1).Bytes(), PatchBuilder(0, 2).Bytes()}, "inconsistent patch type"},
      {"type 1 after 0", {PatchBuilder(0, 1).Bytes(), PatchBuilder(1, 2).Bytes()}, ""},
      {"same date", {PatchBuilder(1, 7).Bytes(), PatchBuilder(1, 7).Bytes()}, "Out of order patch files detected"},
      {"older date", {PatchBuilder(1, 7).Bytes(), PatchBuilder(1, 6).Bytes()}, "Out of order patch files detected"},
      {"date 0", {PatchBuilder(1, 0).Bytes()}, "Out of order patch files detected"},
      {"negative date", {PatchBuilder(1, -5).Bytes()}, "Out of order patch files detected"},
      {"type before date", {PatchBuilder(1, 7).Bytes(), PatchBuilder(2, 1).Bytes()}, "inconsistent patch type"},
      {"short header", {good.substr(0, 31)}, "read error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto patch = NewPatch();
    for (size_t i = 0; i + 1 < c.files.size(); ++i) Add(*patch, c.files[i]);
    EXPECT_EQ(AddError(*patch, c.files.back()), c.error);
  }
  // A type taken over stays although the date is then refused.
  auto patch = NewPatch();
  EXPECT_EQ(AddError(*patch, PatchBuilder(2, 0).Bytes()), "Out of order patch files detected");
  EXPECT_EQ(patch->Type(), 2u);
  // An empty file only moves the date.
  Add(*patch, PatchBuilder(2, 3000000).Bytes());
  EXPECT_DOUBLE_EQ(patch->Date(), 3.0);
  EXPECT_TRUE(patch->DomainOperations().empty());
}

TEST(Patch, OperationSizesAndBytesAfterTheRecords) {
  // Each operation must consume exactly its bytes, else the next record's
  // key would be misread.
  std::string bytes = PatchBuilder()
                          .Domain("a.com").DomainOp(2, 5).WWWOp(1, 6, 0x0007).PathOp(1, "x", 0x4003).End()
                          .Domain("b.com").DomainOp(3).PathOp(3, "y").End()
                          .Domain("c.com").End()
                          .Bytes();
  bytes += "trailing bytes that are never read";
  std::istringstream in(bytes);
  auto patch = NewPatch();
  patch->AddFile(in);
  // The 34 trailing bytes must still be unread: AddFile stops at the last record's 0xFF and does
  // not read ahead. A failed stream would give -1 here and not match either.
  EXPECT_EQ(size_t(in.tellg()), bytes.size() - 34);
  const DomainOperation* a = Find(*patch, "a.com");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->domainFirst, 5);
  EXPECT_EQ(a->domainSecond, 0xFFFF);
  // Bit 15 announces the second word and stays in the stored first word: 6 becomes 0x8006.
  EXPECT_EQ(a->wwwFirst, 0x8006);
  EXPECT_EQ(a->wwwSecond, 7);
  ASSERT_TRUE(FindPath(*patch, "a.com", "x"));
  EXPECT_EQ(FindPath(*patch, "a.com", "x")->flags, 0x4003u);
  const DomainOperation* b = Find(*patch, "b.com");
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->domainOp.IsDelete());
  EXPECT_EQ(b->domainFirst, 0xFFFF);
  // A record without operations still makes an entry with both slots empty.
  const DomainOperation* c = Find(*patch, "c.com");
  ASSERT_TRUE(c);
  EXPECT_EQ(uint8_t(c->domainOp), Op::NoOp);
  EXPECT_EQ(uint8_t(c->wwwOp), Op::NoOp);
}

TEST(Patch, ShortFilesRaiseTheReadErrorAndKeepEarlierRecords) {
  std::string two = PatchBuilder().Domain("a.com").DomainOp(1, 5).End().Domain("b.com").DomainOp(1, 6).End().Bytes();
  // The whole file is 32 + 14 + 14 = 60 bytes. Cut at 59 it lacks only the last 0xFF, at 57 it
  // ends right after b.com's op byte, and at 45 it lacks the 0xFF of a.com. In the last case a.com
  // must be absent too, because a record is merged only once its end byte has been read.
  for (size_t cut : {two.size() - 1, two.size() - 3, size_t(32 + 13)}) {
    SCOPED_TRACE(cut);
    auto patch = NewPatch();
    EXPECT_EQ(AddError(*patch, two.substr(0, cut)), "read error");
    EXPECT_EQ(Find(*patch, "a.com") != nullptr, cut > 32 + 13);
  }
  // A header that announces far more records than the file holds fails the
  // same way, without allocating for them.
  auto patch = NewPatch();
  EXPECT_EQ(AddError(*patch, PatchBuilder().Domain("a.com").End().Count(0xFFFFFFFF).Bytes()), "read error");
  EXPECT_TRUE(Find(*patch, "a.com"));
}

// The resulting kind is the net effect of both changes on the list as it was before the first: add
// then delete is nothing, delete then add is a modify, add then modify is still an add but with
// the new words. Pairs that contradict each other, such as add on add or modify on delete, leave
// the present op and its words alone.
TEST(Patch, MergeTable) {
  const uint16_t kOld = 0x1111, kNew = 0x2222;
  struct Case {
    uint8_t present, next;
    uint8_t kind;  // resulting kind
    uint16_t words;
  } cases[] = {
      {0, 1, 1, kNew}, {0, 2, 2, kNew}, {0, 3, 3, kNew},     {1, 0, 1, kOld}, {1, 1, 1, kOld},
      {1, 2, 1, kNew}, {1, 3, 0, kOld}, {2, 1, 2, kOld},     {2, 2, 2, kNew}, {2, 3, 3, 0xFFFF},
      {3, 1, 2, kNew}, {3, 2, 3, kOld}, {3, 3, 3, kOld},     {2, 0, 2, kOld},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Hex(std::string{char(c.present), char(c.next)}));
    // Target bits of the present op (domain slot, and a carried high bit) stay.
    Op e = c.present ? Op(uint8_t(0x14 | c.present)) : Op(Op::NoOp);
    uint16_t first = kOld, second = kOld;
    MergeDomainOperation(e, first, second, Op(uint8_t(0x04 | c.next)), kNew, kNew);
    EXPECT_EQ(e.kind(), c.kind);
    EXPECT_EQ(first, c.words);
    EXPECT_EQ(second, c.words);
    // The new op carries 0x04 without bit 4, so 0x14 can only come from the present op: 0x15
    // merged with 0x06 gives 0x16. Rows that start or end without an operation have no such bits
    // to compare.
    if (c.present && c.kind != 0) {
      EXPECT_EQ(uint8_t(e) & 0xFC, 0x14);
    }
  }
}

TEST(Patch, DomainMergeAcrossFiles) {
  {
    // Added, then deleted: nothing remains, paths included.
    auto patch = NewPatch();
    Add(*patch, PatchBuilder(1, 1).Domain("d.com").DomainOp(1, 5).PathOp(1, "p", 3).End().Bytes());
    Add(*patch, PatchBuilder(1, 2).Domain("d.com").DomainOp(3).End().Bytes());
    EXPECT_FALSE(Find(*patch, "d.com"));
    EXPECT_EQ(patch->PathOperationCount(), 0u);
  }
  {
    // Deleted, then added: a modify with the new words; the www slot empty.
    auto patch = NewPatch();
    Add(*patch, PatchBuilder(1, 1).Domain("d.com").DomainOp(3).WWWOp(2, 9).End().Bytes());
    Add(*patch, PatchBuilder(1, 2).Domain("d.com").DomainOp(1, 5).End().Bytes());
    const DomainOperation* d = Find(*patch, "d.com");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->domainOp.kind(), Op::kModify);
    EXPECT_EQ(d->domainFirst, 5);
    EXPECT_EQ(d->domainSecond, 0xFFFF);
  }
  {
    // Modified (with paths), then deleted: a delete; its paths go; the www op goes.
    auto patch = NewPatch();
    Add(*patch, PatchBuilder(1, 1).Domain("d.com").DomainOp(2, 5).WWWOp(1, 6).PathOp(1, "p", 3).End().Bytes());
    Add(*patch, PatchBuilder(1, 2).Domain("d.com").DomainOp(3).End().Bytes());
    const DomainOperation* d = Find(*patch, "d.com");
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->domainOp.IsDelete());
    EXPECT_EQ(uint8_t(d->wwwOp), Op::NoOp);
    EXPECT_EQ(patch->PathOperationCount(), 0u);
  }
  {
    // A later file's change of an empty slot is taken over, not lost.
    auto patch = NewPatch();
    // A record with only a path operation still makes a domain entry with both slots empty, which
    // the second file then has to fill.
    Add(*patch, PatchBuilder(1, 1).Domain("d.com").PathOp(1, "p", 3).End().Bytes());
    Add(*patch, PatchBuilder(1, 2).Domain("d.com").DomainOp(2, 8).WWWOp(1, 4).End().Bytes());
    const DomainOperation* d = Find(*patch, "d.com");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->domainOp.kind(), Op::kModify);
    EXPECT_EQ(d->domainFirst, 8);
    EXPECT_EQ(d->wwwOp.kind(), Op::kAdd);
    EXPECT_EQ(d->wwwFirst, 4);
  }
  {
    // Within one record a second op on a slot replaces the first.
    auto patch = NewPatch();
    Add(*patch, PatchBuilder(1, 1).Domain("d.com").DomainOp(1, 5).DomainOp(2, 6).End().Bytes());
    // Merged across files, add then modify would stay an add with the word 6. The modify here
    // shows that the merge table is not applied within one record.
    EXPECT_EQ(Find(*patch, "d.com")->domainOp.kind(), Op::kModify);
    EXPECT_EQ(Find(*patch, "d.com")->domainFirst, 6);
  }
}

TEST(Patch, PathMergeTable) {
  // op is the whole op byte, the kind plus 8 for the path target, so 0x0A is a modify. Flags 0x11
  // come from the first file and 0x22 from the second, which shows whose survived. A delete that
  // remains has flags 0, even when a modify with 0x22 follows it.
  struct Case {
    uint8_t first, second;
    int op;  // -1: removed
    uint32_t flags;
  } cases[] = {
      {1, 3, -1, 0},   {2, 3, 0x0B, 0}, {3, 1, 0x0A, 0x22}, {1, 2, 0x09, 0x22}, {2, 2, 0x0A, 0x22},
      {1, 1, 0x09, 0x11}, {2, 1, 0x0A, 0x11}, {3, 2, 0x0B, 0}, {3, 3, 0x0B, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.first) * 10 + c.second);
    auto patch = NewPatch();
    Add(*patch, PatchBuilder(1, 1).Domain("d.com").PathOp(c.first, "p", 0x11).End().Bytes());
    Add(*patch, PatchBuilder(1, 2).Domain("d.com").PathOp(c.second, "p", 0x22).End().Bytes());
    const PathOperation* p = FindPath(*patch, "d.com", "p");
    if (c.op < 0) {
      EXPECT_FALSE(p);
      continue;
    }
    ASSERT_TRUE(p);
    EXPECT_EQ(uint8_t(p->op), c.op);
    EXPECT_EQ(p->flags, c.flags);
    EXPECT_EQ(patch->PathOperationCount(), 1u);
  }
}


TEST(Patch, CancelFlagStopsAMergeInProgress) {
  PatchBuilder file(1, 1000000);
  // The records hold no operations, so the flag must also be looked at while passing empty
  // records. With 8192 of them, a merge that ignored the flag would run well past the 4096 allowed
  // below.
  for (uint32_t i = 0; i < 2 * Patch::kCancelCheckInterval; ++i) file.Domain("d" + std::to_string(i)).End();
  // Declared before the patch, which keeps a pointer to it, so the flag is destroyed after the
  // patch.
  std::atomic<bool> cancelled{true};
  auto patch = NewPatch();
  patch->SetCancelFlag(&cancelled);
  std::istringstream in(file.Bytes());
  EXPECT_THROW(patch->AddFile(in), CXX::UserCancelError);
  EXPECT_LT(patch->DomainOperations().size(), size_t(Patch::kCancelCheckInterval));
}

TEST(Patch, MemoryLimitRefusesAFileThatWouldPassIt) {
  PatchBuilder file(1, 1000000);
  file.Domain("d.com");
  for (int i = 0; i < 20000; ++i) file.PathOp(1, "p" + std::to_string(i), 1);
  auto patch = NewPatch();
  // 262,144 bytes. The key and flags of 20,000 path operations alone need 20,000 * 14 = 280,000,
  // so the file cannot fit whatever the node layout or table sizes.
  patch->SetMemoryLimit(256 << 10);
  EXPECT_EQ(AddError(*patch, file.End().Bytes()), "patch too large");
  // Charge throws before it adds to the total, so the count stays within the limit even after the
  // failure.
  EXPECT_LE(patch->MemoryUsed(), size_t(256 << 10));
}

// Keys that share their first four bytes land in one probe run of the
// domain table; adds, deletes (which move later entries back) and path
// changes must still find exactly what a plain map holds.
TEST(Patch, KeysSharingAHashBehaveLikeAMap) {
  // The patch keeps pointers to the domain key bytes, so this vector has its final size from the
  // start and is declared before the patch to outlive it.
  std::vector<std::array<uint8_t, kKeySize>> keys(300), paths(8);
  for (size_t i = 0; i < keys.size(); ++i) {
    // Byte 0 makes three groups that agree in their first four bytes; bytes 4 and 5 hold i, low
    // byte first, and keep the keys distinct (299 gives 0x2B, 0x01).
    keys[i] = {uint8_t(i % 3), 0, 0, 0x80, uint8_t(i), uint8_t(i >> 8), 1, 2, 3, 4};
  }
  for (size_t i = 0; i < paths.size(); ++i) paths[i] = {7, 7, 7, 7, uint8_t(i), 0, 0, 0, 0, 0};
  std::map<size_t, std::set<size_t>> model;  // added domain -> its added paths
  auto patch = NewPatch();
  // An ASSERT that fails in here leaves only the lambda, so the steps after the check still run.
  auto check = [&] {
    ASSERT_EQ(patch->DomainOperations().size(), model.size());
    size_t pathCount = 0;
    std::set<size_t> walked;
    for (const auto& [key, op] : patch->DomainOperations()) {
      // Iteration follows slot order, which changes with the per-process hash seed, so each key is
      // searched for instead of expected at a position.
      auto at = std::find_if(keys.begin(), keys.end(), [&](const auto& k) { return BvlDigest(k.data()) == key; });
      ASSERT_NE(at, keys.end());
      // A false second means the walk gave the same key twice.
      EXPECT_TRUE(walked.insert(size_t(at - keys.begin())).second);
      EXPECT_EQ(uint8_t(op.domainOp), 0x05);
    }
    EXPECT_EQ(walked.size(), model.size());
    for (const auto& [i, unused] : model) EXPECT_TRUE(walked.count(i)) << i;
    // Absent keys are looked up as well: a wrong move during an erase could lose a neighbour or
    // leave a deleted key findable.
    for (size_t i = 0; i < keys.size(); ++i) {
      const BvlDigest key(keys[i].data());
      auto it = model.find(i);
      const DomainOperation* op = patch->FindDomainOperation(key);
      ASSERT_EQ(op != nullptr, it != model.end()) << i;
      size_t inRange = 0;
      for (auto [first, last] = patch->PathOperations(key); first != last; ++first) ++inRange;
      EXPECT_EQ(inRange, it == model.end() ? 0 : it->second.size()) << i;
      for (size_t j = 0; j < paths.size(); ++j) {
        const bool present = it != model.end() && it->second.count(j);
        // For a domain not in the model every path must be missing, which shows that deleting a
        // domain took its paths along.
        EXPECT_EQ(patch->FindPathOperation(key, BvlDigest(paths[j].data())) != nullptr, present) << i << " " << j;
      }
      if (it != model.end()) pathCount += it->second.size();
    }
    EXPECT_EQ(patch->PathOperationCount(), pathCount);
  };
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t n) {
    // A fixed start value repeats the same steps in every run. The multiplication wraps modulo
    // 2^32, and the shift below drops the low bits, which repeat with short periods in such a
    // generator.
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  for (int step = 0; step < 4000; ++step) {
    const size_t i = next(uint32_t(keys.size()));
    const BvlDigest key(keys[i].data());
    auto it = model.find(i);
    DomainOperation op;
    if (it == model.end()) {
      op.domainOp = 0x05;  // add
      patch->InsertDomainOperation(key, op);
      // Creates the empty path set, which is what marks the domain as added.
      model[i];
    } else if (next(3) == 0) {
      // In the patch this slot holds an add, so the delete cancels it and the entry is erased, not
      // kept as a delete.
      op.domainOp = 0x07;  // delete: the add and its paths go
      patch->InsertDomainOperation(key, op);
      model.erase(it);
    } else {
      const size_t j = next(uint32_t(paths.size()));
      PathOperation path;
      // The path key is copied into the operation, so unlike the domain key its source need not
      // outlive the call.
      memcpy(path.path, paths[j].data(), kKeySize);
      const bool present = it->second.count(j);
      // A path is toggled: 0x0B on a stored 0x09 removes the node, which later adds can reuse, and
      // 0x09 on a missing path appends one.
      path.op = present ? 0x0B : 0x09;  // add, or delete of an add
      patch->InsertPathOperation(key, path);
      if (present) {
        it->second.erase(j);
      } else {
        it->second.insert(j);
      }
    }
    if (step % 250 == 0) check();
  }
  // The last check in the loop runs at step 3750; this one covers the 249 steps after it.
  check();
}

}  // namespace
}  // namespace bvl::update
