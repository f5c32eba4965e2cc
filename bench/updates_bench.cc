// Speed of the list updates: the rewrite of a large list with a merged
// patch (time and peak heap beyond the file mappings), parsing a 2 MiB
// patch file, and reading a response in one piece against 1-byte pieces.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>
#include <string>

#include "bvl/Dictionary.h"
#include "bvl/URLList.h"
#include "bvl/Writer.h"
#include "bvl/update/Apply.h"
#include "bvl/update/Patch.h"
#include "bvl/update/Updater.h"

// Heap accounting: the rewrite must not grow with the list.
namespace {
std::atomic<int64_t> sHeapNow{0}, sHeapPeak{0};
void Count(int64_t delta) {
  int64_t now = sHeapNow.fetch_add(delta) + delta;
  int64_t peak = sHeapPeak.load();
  while (now > peak && !sHeapPeak.compare_exchange_weak(peak, now)) {
  }
}
}  // namespace

void* operator new(size_t n) {
  void* p = malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  Count(int64_t(malloc_usable_size(p)));
  return p;
}
void* operator new[](size_t n) { return operator new(n); }
void operator delete(void* p) noexcept {
  if (!p) return;
  Count(-int64_t(malloc_usable_size(p)));
  free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }

namespace {

using bvl::BvlDigest;
using bvl::Sha1;

void Put16(std::string& s, uint16_t v) {
  s.push_back(char(v & 0xFF));
  s.push_back(char(v >> 8));
}

std::string Header(uint32_t count, int64_t date) {
  std::string s = "bvlp";
  Put16(s, 1);
  s.push_back(1);
  s.push_back(0);
  for (int i = 0; i < 8; ++i) s.push_back(char((uint64_t(date) >> (8 * i)) & 0xFF));
  for (int i = 0; i < 4; ++i) s.push_back(char((count >> (8 * i)) & 0xFF));
  s.append(12, '\0');
  return s;
}

Sha1 KeyOf(const std::string& text) { return Sha1::Of(text.data(), text.size()); }

// A list of n domains "d<i>.example", every tenth with two paths.
const std::string& BigList(uint32_t n) {
  static std::string path;
  if (!path.empty()) return path;
  // Named for this process, so that benchmarks running side by side do not
  // share it; removed by the benchmark that uses it.
  path = "/tmp/bench-updates-list-" + std::to_string(getpid()) + ".bvlf";
  bvl::Writer* w = bvl::Writer::WithPath(path.c_str(), 1, n);
  auto pass = [&] {
    for (uint32_t i = 0; i < n; ++i) {
      Sha1 k = KeyOf("d" + std::to_string(i) + ".example");
      w->StartDomain(k.Digest());
      w->SetDomainFlags(bvl::BvlFlags{0, 0, uint16_t(i % 100)}, bvl::BvlFlags::None());
      if (i % 10 == 0) {
        Sha1 a = KeyOf("a"), b = KeyOf("b/c");
        w->AddPath(a.Digest(), bvl::BvlPath::Flags::FromWord(3));
        w->AddPath(b.Digest(), bvl::BvlPath::Flags::FromWord(0x4004));
      }
      w->EndDomain();
    }
  };
  pass();
  w->FinalizeIndex(100.0);
  pass();
  w->Finalize();
  w->Release();
  return path;
}

// A merged patch of 10,000 records: modifies, deletes, path changes, adds.
CXX::Ref<bvl::update::Patch> TenThousand() {
  std::string body;
  for (uint32_t i = 0; i < 10000; ++i) {
    Sha1 k = KeyOf((i % 4 == 3 ? "n" : "d") + std::to_string(i * 97) + ".example");
    body.append(reinterpret_cast<const char*>(k.bytes), 10);
    switch (i % 4) {
      case 0:  // modify
        body.push_back(0x06);
        Put16(body, uint16_t(i % 200));
        break;
      case 1:  // delete
        body.push_back(0x07);
        break;
      case 2: {  // a path add
        Sha1 p = KeyOf("p" + std::to_string(i));
        body.push_back(0x09);
        body.append(reinterpret_cast<const char*>(p.bytes), 10);
        body.append("\x05\x00\x00\x00", 4);
        break;
      }
      default:  // a new domain
        body.push_back(0x05);
        Put16(body, 7);
        break;
    }
    body.push_back(char(0xFF));
  }
  auto patch = CXX::Ref<bvl::update::Patch>::Adopt(bvl::update::Patch::Create());
  std::istringstream in(Header(10000, 200000000) + body);
  patch->AddFile(in);
  return patch;
}

void BM_RewriteMillionDomains(benchmark::State& state) {
  const std::string& path = BigList(1000000);
  auto list = CXX::Ref<bvl::URLList>::Adopt(bvl::URLList::WithPath(path.c_str(), 0, 0));
  auto patch = TenThousand();
  const std::string out = "/tmp/bench-updates-out-" + std::to_string(getpid()) + ".bvlf";
  int64_t peak = 0;
  for (auto _ : state) {
    int fd = open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    const int64_t before = sHeapNow.load();
    sHeapPeak = before;
    list->Update(*patch, fd);
    peak = std::max(peak, sHeapPeak.load() - before);
    close(fd);
  }
  unlink(out.c_str());
  unlink(path.c_str());
  state.counters["peak_heap_KiB"] = double(peak) / 1024;
  state.counters["domains"] = double(list->DomainCount());
}
BENCHMARK(BM_RewriteMillionDomains)->Unit(benchmark::kMillisecond)->Iterations(5);

// The whole apply of that patch as an update runs it: rewrite into a
// locked temporary file, then the durable swap (the new file synced before
// the exchange, the folder after). The difference to the rewrite alone is
// the cost of putting the list on the disk.
void BM_ApplyAndSwapMillionDomains(benchmark::State& state) {
  const std::string folder = "/tmp/bench-updates-swap";
  mkdir(folder.c_str(), 0755);
  const std::string path = folder + "/list.bvlf";
  {
    int in = open(BigList(1000000).c_str(), O_RDONLY | O_CLOEXEC);
    int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    char buffer[1 << 16];
    for (ssize_t n; (n = read(in, buffer, sizeof buffer)) > 0;)
      if (write(out, buffer, size_t(n)) != n) break;
    close(in);
    close(out);
  }
  {
    auto list = CXX::Ref<bvl::URLList>::Adopt(bvl::URLList::WithPath(path.c_str(), 0, 0));
    auto patch = TenThousand();
    for (auto _ : state) bvl::update::ApplyPatch(*list, *patch);
    state.counters["domains"] = double(list->DomainCount());
  }
  unlink(path.c_str());
  rmdir(folder.c_str());
}
BENCHMARK(BM_ApplyAndSwapMillionDomains)->Unit(benchmark::kMillisecond)->Iterations(5);

// A 2 MiB patch file of about 190,000 records (keys without operations,
// the smallest records, and every tenth with a domain modify).
std::string TwoMiBPatch() {
  std::string body;
  uint32_t count = 0;
  while (body.size() + 14 <= 2097152 - 32) {
    Sha1 k = KeyOf("r" + std::to_string(count));
    body.append(reinterpret_cast<const char*>(k.bytes), 10);
    if (count % 10 == 0) {
      body.push_back(0x06);
      Put16(body, 3);
    }
    body.push_back(char(0xFF));
    count++;
  }
  return Header(count, 1000000) + body;
}

void BM_AddFileTwoMiB(benchmark::State& state) {
  const std::string file = TwoMiBPatch();
  size_t records = 0;
  for (auto _ : state) {
    auto patch = CXX::Ref<bvl::update::Patch>::Adopt(bvl::update::Patch::Create());
    bvl::update::memstreambuf buffer(file.data(), file.size());
    std::istream in(&buffer);
    patch->AddFile(in);
    records = patch->DomainOperations().size();
    state.PauseTiming();
    patch.reset();
    state.ResumeTiming();
  }
  state.counters["records"] = double(records);
  state.SetBytesProcessed(int64_t(state.iterations() * file.size()));
}
BENCHMARK(BM_AddFileTwoMiB)->Unit(benchmark::kMillisecond);

// The worst 2 MiB patch files we know of for the merge, by kind:
//   0  one domain with path adds of keys that differ only in their last bytes
//   1  one domain with path deletes (the smallest path operation, 11 bytes)
//   2  domains whose keys share their first bytes (11-byte records)
//   3  a path add and then a modify of the same path, on one domain
// Each file is distinct in its keys by `salt`, so that files of one
// response do not merge into the same entries.
std::string WorstPatch(int kind, uint32_t salt, int64_t date) {
  constexpr size_t kLimit = 2097152 - 32;
  std::string body;
  uint32_t records = 0;
  auto key = [&](uint32_t i, bool tail) {
    char k[10] = {};
    if (tail) {
      memcpy(k + 2, &salt, 4);
      memcpy(k + 6, &i, 4);
    } else {
      memcpy(k, &salt, 4);
      memcpy(k + 4, &i, 4);
    }
    body.append(k, 10);
  };
  if (kind == 2) {
    for (uint32_t i = 0; body.size() + 11 <= kLimit; ++i, ++records) {
      key(i, true);
      body.push_back(char(0xFF));
    }
  } else {
    const uint32_t domain = 0xFFFFFFFF;
    key(domain, false);
    records = 1;
    const size_t op = kind == 1 ? 11 : kind == 3 ? 30 : 15;
    for (uint32_t i = 0; body.size() + op + 1 <= kLimit; ++i) {
      body.push_back(char(kind == 1 ? 0x0B : 0x09));
      key(i, true);
      if (kind != 1) body.append("\x05\x00\x00\x00", 4);
      if (kind == 3) {
        body.push_back(0x0A);
        key(i, true);
        body.append("\x06\x00\x00\x00", 4);
      }
    }
    body.push_back(char(0xFF));
  }
  return Header(records, date) + body;
}

void BM_MergeWorstTwoMiB(benchmark::State& state) {
  const std::string file = WorstPatch(int(state.range(0)), 1, 1000000);
  size_t operations = 0;
  for (auto _ : state) {
    auto patch = CXX::Ref<bvl::update::Patch>::Adopt(bvl::update::Patch::Create());
    bvl::update::memstreambuf buffer(file.data(), file.size());
    std::istream in(&buffer);
    patch->AddFile(in);
    operations = patch->DomainOperations().size() + patch->PathOperationCount();
    state.PauseTiming();
    patch.reset();
    state.ResumeTiming();
  }
  state.counters["entries"] = double(operations);
}
BENCHMARK(BM_MergeWorstTwoMiB)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(3);

// A response of 256 worst files of one kind, fed to the reader file by file:
// it must be refused ("patch too large") or merged within a bounded heap.
void BM_ResponseOf256WorstFiles(benchmark::State& state) {
  auto list = CXX::Ref<bvl::URLList>::Adopt(bvl::URLList::WithPath("/nonexistent/list", 0, 1));
  int64_t peak = 0;
  int files = 0;
  std::string outcome;
  for (auto _ : state) {
    auto updater = CXX::Ref<bvl::update::Updater>::Adopt(bvl::update::Updater::WithURLList(*list));
    bvl::update::Updater::WebRequestContext context;
    context.updater = updater.get();
    updater->BeginResponse();
    const int64_t before = sHeapNow.load();
    sHeapPeak = before;
    // As the receive callback does: an error stops the transfer.
    auto feed = [&](const std::string& piece) {
      try {
        return context.Read(piece.data(), piece.size()) == piece.size();
      } catch (...) {
        context.error = std::current_exception();
        return false;
      }
    };
    bool going = feed("bvlp 1 256\n");
    for (files = 0; going && files < 256; ++files) {
      state.PauseTiming();
      const std::string file = WorstPatch(int(state.range(0)), uint32_t(files + 1), int64_t(files + 1) * 1000000);
      const std::string piece = "patch 1 " + std::to_string(file.size()) + "\n" + file;
      state.ResumeTiming();
      going = feed(piece);
    }
    outcome = going ? "merged" : "refused";
    if (context.error) {
      try {
        std::rethrow_exception(context.error);
      } catch (const std::exception& e) {
        outcome += std::string(": ") + e.what();
      }
    }
    peak = std::max(peak, sHeapPeak.load() - before);
  }
  state.counters["files_read"] = double(files);
  state.counters["peak_heap_MiB"] = double(peak) / 1048576;
  state.SetLabel(outcome);
}
BENCHMARK(BM_ResponseOf256WorstFiles)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(1);

// A response with one 2 MiB patch, read in pieces of state.range(0) bytes
// (0: one piece).
void BM_ReadResponse(benchmark::State& state) {
  const std::string file = TwoMiBPatch();
  const std::string body = "bvlp 1 1\npatch 1 " + std::to_string(file.size()) + "\n" + file;
  auto list = CXX::Ref<bvl::URLList>::Adopt(bvl::URLList::WithPath("/nonexistent/list", 0, 1));
  auto updater = CXX::Ref<bvl::update::Updater>::Adopt(bvl::update::Updater::WithURLList(*list));
  const size_t piece = state.range(0) ? size_t(state.range(0)) : body.size();
  for (auto _ : state) {
    bvl::update::Updater::WebRequestContext context;
    context.updater = updater.get();
    updater->BeginResponse();
    for (size_t at = 0; at < body.size(); at += piece) {
      size_t n = std::min(piece, body.size() - at);
      if (context.Read(body.data() + at, n) != n) state.SkipWithError("reader stopped");
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations() * body.size()));
}
BENCHMARK(BM_ReadResponse)->Arg(0)->Arg(1)->Arg(1400)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
