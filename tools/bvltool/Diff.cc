// bvltool diff OLD NEW OUT.bvlp: writes the patch file that turns list OLD
// into list NEW. NEW must be newer than OLD. The patch carries NEW's type
// and date; header bytes 20-27 (reserved, not read by the engine) hold OLD's
// date, so that an update server can chain patches from a list's date.

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Commands.h"
#include "bvl/Dictionary.h"

namespace bvltool {
namespace {

using bvl::BvlEntry;
using bvl::Dictionary;

// Builds the whole patch in memory in two passes. The first walks the new list and writes a block
// of operations for each record that is new or changed; the second walks the old list and writes a
// deletion for each record the new one lacks. Operations compares the two versions of a record,
// with Paths collecting their paths, and the Put and Op helpers append the bytes. The header goes
// in front once both passes have settled the record count. The output file is opened only after
// that, so a refused or damaged list leaves an existing file untouched.
const char kUsage[] = "usage: bvltool diff OLD.bvl NEW.bvl OUT.bvlp";
// The largest patch file the engine accepts in one update.
constexpr size_t kEnginePatchLimit = 2 * 1024 * 1024;

// Low byte first whatever the host's byte order: 0x1234 becomes 34 12. Put32 and Put64 keep the
// same order.
void Put16(std::string& s, uint16_t v) {
  s.push_back(char(v & 0xFF));
  s.push_back(char(v >> 8));
}
void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
}
void Put64(std::string& s, uint64_t v) {
  for (int i = 0; i < 8; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
}

// An operation byte is a slot combined with a kind: 0x06 modifies the domain part, 0x0B deletes a
// path. The kind fills the low two bits, and no combination reaches 0xFF, which ends a record's
// block.
enum : uint8_t { kAdd = 1, kModify = 2, kDelete = 3, kWWWSlot = 0x00, kDomainSlot = 0x04, kPathSlot = 0x08 };

// A slot operation with both words (the first word's bit 15 says that the
// second follows).
void SlotOp(std::string& out, uint8_t code, uint16_t first, uint16_t second) {
  out.push_back(char(code));
  // The mask drops the slot bits, so a deletion is recognised in either slot. It is the code byte
  // alone; an add or modify takes five bytes.
  if ((code & 3) == kDelete) return;
  Put16(out, uint16_t(first | 0x8000));
  Put16(out, second);
}

void PathOp(std::string& out, uint8_t kind, const uint8_t* key, uint32_t flags) {
  out.push_back(char(kPathSlot | kind));
  out.append(reinterpret_cast<const char*>(key), 10);
  // An add or modify takes 15 bytes, a deletion 11, as it has no flags to carry.
  if (kind != kDelete) Put32(out, flags & bvl::BvlPath::kKnownBits);
}

// All paths of a record, both parts, by key. A patch names a path by its
// key alone, so one key in both parts cannot be carried: refused.
std::map<std::string, uint32_t> Paths(const Dictionary::Parts& parts) {
  std::map<std::string, uint32_t> out;
  for (const BvlEntry* part : {&parts.domain, &parts.www}) {
    for (uint16_t i = 0; i < part->PathCount(); ++i) {
      const bvl::BvlPath& p = part->Paths()[i];
      const std::string key(reinterpret_cast<const char*>(p.key), 10);
      // Masking here means that two versions of a path differing only in other bits compare equal
      // in Operations and yield no operation.
      if (!out.emplace(key, p.Word() & bvl::BvlPath::kKnownBits).second)
        throw CXX::RuntimeError("path " + Hex(p.key, 10) +
                                " is in both the domain and the www part of one record; a patch names a path "
                                "by its key alone and cannot carry both: publish the whole list");
    }
  }
  return out;
}

// The operations that turn record parts o (absent: a new domain) into n.
std::string Operations(const Dictionary::Parts& o, const Dictionary::Parts& n) {
  std::string ops;
  const bool existed = o.domain.IsPresent();
  const uint16_t nFirst = n.domain.FirstFlags().Word(), nSecond = n.domain.SecondFlags().Word();
  // The existed test comes first, so a new domain gets its add (0x05) without its words being
  // compared with those of an absent part. A known domain gets a modify (0x06) only when one of
  // the two words differs.
  if (!existed || o.domain.FirstFlags().Word() != nFirst || o.domain.SecondFlags().Word() != nSecond)
    SlotOp(ops, kDomainSlot | (existed ? kModify : kAdd), nFirst, nSecond);
  if (n.www.IsPresent()) {
    const uint16_t wFirst = n.www.FirstFlags().Word(), wSecond = n.www.SecondFlags().Word();
    if (!o.www.IsPresent())
      SlotOp(ops, kWWWSlot | kAdd, wFirst, wSecond);
    else if (o.www.FirstFlags().Word() != wFirst || o.www.SecondFlags().Word() != wSecond)
      SlotOp(ops, kWWWSlot | kModify, wFirst, wSecond);
  } else if (o.www.IsPresent()) {
    SlotOp(ops, kWWWSlot | kDelete, 0, 0);
  }
  // The maps are sorted by key, so the same two lists give the same bytes. Either call can throw:
  // a key held twice in OLD's record stops the diff as well.
  const auto oldPaths = Paths(o), newPaths = Paths(n);
  for (const auto& [key, flags] : newPaths) {
    auto it = oldPaths.find(key);
    const uint8_t* k = reinterpret_cast<const uint8_t*>(key.data());
    if (it == oldPaths.end())
      PathOp(ops, kAdd, k, flags);
    else if (it->second != flags)
      PathOp(ops, kModify, k, flags);
  }
  for (const auto& [key, flags] : oldPaths) {
    if (!newPaths.count(key)) PathOp(ops, kDelete, reinterpret_cast<const uint8_t*>(key.data()), 0);
  }
  return ops;
}

}  // namespace

int DiffCommand(int argc, char** argv) {
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) return printf("%s\n", kUsage), 0;
    // A lone "-" is no option here; it is taken as a file name.
    if (argv[i][0] == '-' && argv[i][1]) return Fail("unknown option %s\n%s", Quote(argv[i]).c_str(), kUsage), 2;
    files.push_back(argv[i]);
  }
  if (files.size() != 3) return Fail("%s", kUsage), 2;
  // Opening the output with "wb" empties it, so a patch named like one of its inputs would destroy
  // that list. Hence the test against both inputs before any work.
  for (int i = 0; i < 2; ++i)
    if (OverwritesInput(files[i], files[2], false))
      return Fail("%s is the list %s: name another file for the patch", Quote(files[2]).c_str(),
                  Quote(files[i]).c_str()), 2;
  RouteLog(false);
  const std::string oldName = Quote(files[0]), newName = Quote(files[1]), outName = Quote(files[2]);
  Dictionary* opened = OpenList(files[0]);
  if (!opened) return 1;
  // The Ref takes over the list before the pointer is reused for the second one, so the early
  // return below does not leak the first.
  auto oldList = CXX::Ref<Dictionary>::Adopt(opened);
  if (!(opened = OpenList(files[1]))) return 1;
  auto newList = CXX::Ref<Dictionary>::Adopt(opened);
  try {
    if (oldList->Type() != newList->Type()) {
      Fail("%s and %s are of different types (%u and %u): a patch keeps a list's type", oldName.c_str(),
           newName.c_str(), oldList->Type(), newList->Type());
      return 1;
    }
    // Written as a negated "greater than" so that equal dates are refused, and so is a NaN, which
    // compares false with everything.
    if (!(newList->Date() > oldList->Date())) {
      Fail("%s must be newer than %s", newName.c_str(), oldName.c_str());
      return 1;
    }
    std::string records;
    uint32_t count = 0;
    newList->ForEachRecord([&](const Dictionary::Record& r) {
      // A key that OLD lacks gives parts that are not present, which Operations turns into adds.
      Dictionary::Parts before = oldList->LookupDomain(r.Key());
      std::string ops = Operations(before, Dictionary::Parts{r.domain, r.www});
      // An unchanged record leaves no trace, not even its key, and must not be counted: the
      // header's count has to equal the number of blocks.
      if (ops.empty()) return;
      records.append(reinterpret_cast<const char*>(r.key), 10);
      records += ops;
      records.push_back(char(0xFF));
      count++;
    });
    // A dropped record takes 12 bytes: its key, the domain deletion 0x07 and the end mark, with no
    // operations for its www part or paths. Paths is not called for it, so a key held twice in a
    // record that NEW drops does not stop the diff.
    oldList->ForEachRecord([&](const Dictionary::Record& r) {
      if (newList->LookupDomain(r.Key()).domain.IsPresent()) return;
      records.append(reinterpret_cast<const char*>(r.key), 10);
      records.push_back(char(kDomainSlot | kDelete));
      records.push_back(char(0xFF));
      count++;
    });

    std::string out = "bvlp";
    Put16(out, 1);
    out.push_back(char(newList->Type()));
    out.push_back(0);
    // Seconds in a double become whole microseconds: 1.5 is written as 1500000. Rounding matters,
    // since a product that lands just below a whole number would lose a microsecond if cut off.
    Put64(out, uint64_t(llround(newList->Date() * 1000000.0)));
    Put32(out, count);
    Put64(out, uint64_t(llround(oldList->Date() * 1000000.0)));
    out.append(4, '\0');
    out += records;

    FILE* f = fopen(files[2], "wb");
    if (!f) {
      Fail("cannot create %s: %s", outName.c_str(), strerror(errno));
      return 1;
    }
    bool ok = fwrite(out.data(), 1, out.size(), f) == out.size();
    // fclose writes out what is still buffered and can fail where fwrite did not, for example on a
    // full disk. It stands before "&& ok" so that the file is closed even after a failed write.
    ok = fclose(f) == 0 && ok;
    if (!ok) {
      Fail("cannot write %s", outName.c_str());
      remove(files[2]);
      return 1;
    }
    // Only a warning: the file stays and the exit status is 0. A patch of exactly 2097152 bytes
    // still passes.
    const bool tooLarge = out.size() > kEnginePatchLimit;
    if (tooLarge)
      fprintf(stderr,
              "bvltool: %s: warning: %zu bytes, over 2 MiB: the engine refuses a patch file this large; "
              "publish the whole list instead\n",
              outName.c_str(), out.size());
    printf("%s: %u records, %zu bytes%s\n", outName.c_str(), count, out.size(),
           tooLarge ? " (over 2 MiB: too large for the engine)" : "");
  } catch (const std::exception& e) {
    Fail("%s to %s: %s", oldName.c_str(), newName.c_str(), e.what());
    return 1;
  }
  return 0;
}

}  // namespace bvltool
