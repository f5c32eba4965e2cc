// Speed of list checks on a generated list of 1,000,000 domains.
//
//   Check           one check through URLList::CheckURL (read lock included)
//   ParseFloor      what a check cannot avoid: parse, normalise, hash the
//                   URL's key texts (host, parents, exact path texts)
//   ParseFloorHostOnly  the same hashing only the host and parent texts
//   ParseOnly       parse and normalise only
//   CheckWorst      the most expensive URLs a check can meet (longest host
//                   with most labels, longest path, query and fragment with
//                   most walk steps, dot segments and escapes up to the bytes
//                   a check reads, a host of 80,000 bytes, international
//                   hosts of many labels and of many escapes, a path whose
//                   every byte the form escapes) on a list
//                   whose host has path records of every kind
//   CheckThreads    checks from several threads on one list (items/s)
//   CheckNoLock     the same without any lock (the ceiling)
//   CheckPthreadLock  the same with a pthread_rwlock in place of the list's lock
//   Open            opening the 1,000,000-domain list and a one-domain list
//   Write           writing the 1,000,000-domain list through the writer
//
// The list is written into /tmp on first use (and its write measured).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "bvl/Dictionary.h"
#include "bvl/URLList.h"
#include "bvl/Writer.h"
#include "platform/Log.h"

// Counts every malloc-family call in the process, to show that a check
// allocates nothing: uriparser's segments and normalisation copies come from
// the check's own arena (allocs_per_check stays 0 unless a URL outgrows it).
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
static std::atomic<uint64_t> sAllocations{0};
extern "C" void* malloc(size_t n) {
  sAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
extern "C" void* calloc(size_t a, size_t b) {
  sAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(a, b);
}
extern "C" void* realloc(void* p, size_t n) {
  sAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, n);
}

namespace {

constexpr uint32_t kDomains = 1000000;
const char kListPath[] = "/tmp/bvl-bench-1m.bvl";
const char kTinyPath[] = "/tmp/bvl-bench-tiny.bvl";
const char kWorstPath[] = "/tmp/bvl-bench-worst.bvl";

std::string DomainName(uint32_t i) { return "host" + std::to_string(i) + ".site" + std::to_string(i % 997) + ".com"; }

struct Sha {
  bvl::Sha1 d;
  explicit Sha(const std::string& s) : d(bvl::Sha1::Of(s.data(), s.size())) {}
  bvl::BvlDigest Digest() const { return d.Digest(); }
};

bvl::BvlPath::Flags PathFlags(uint16_t category, bool sub, uint8_t kind, bool www) {
  return bvl::BvlPath::Flags::Of(category, sub, kind, www);
}

// One pass over the generated domains: every 10th has paths, every 20th a
// www part; categories spread over 0..99.
void GeneratePass(bvl::Writer* w) {
  for (uint32_t i = 0; i < kDomains; ++i) {
    Sha key(DomainName(i));
    w->StartDomain(key.Digest());
    w->SetDomainFlags(bvl::BvlFlags{0, uint8_t(i % 13 == 0), uint16_t(i % 100)},
                      i % 7 == 0 ? bvl::BvlFlags{0, 0, uint16_t(i % 50)} : bvl::BvlFlags::None());
    if (i % 20 == 0) w->SetWWWFlags(bvl::BvlFlags{0, 0, 60}, bvl::BvlFlags::None());
    if (i % 10 == 0) {
      w->AddPath(Sha("a/b").Digest(), PathFlags(70, true, 0, false));
      w->AddPath(Sha("deep/er/path").Digest(), PathFlags(71, false, 0, false));
      w->AddPath(Sha("search?q=x").Digest(), PathFlags(72, false, bvl::BvlPath::Flags::kQueryKind, false));
      w->AddPath(Sha("app#/route").Digest(), PathFlags(73, true, bvl::BvlPath::Flags::kFragmentKind, false));
      if (i % 20 == 0) w->AddPath(Sha("members").Digest(), PathFlags(74, true, 0, true));
    }
    w->EndDomain();
  }
}

struct WriteStats {
  double seconds = 0;
  uint64_t fileBytes = 0;
  uint64_t heapBytes = 0;  // malloc'ed memory in use at the end of pass 2
  long maxRssGrowthKB = 0;
};

WriteStats WriteList(const char* path) {
  WriteStats s;
  struct rusage before;
  getrusage(RUSAGE_SELF, &before);
  size_t heapBefore = mallinfo2().uordblks + mallinfo2().hblkhd;
  auto start = std::chrono::steady_clock::now();
  int fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 0644);
  bvl::Writer* w = bvl::Writer::WithFile(fd, kBVBaseTypeBlack, kDomains);
  GeneratePass(w);
  w->FinalizeIndex(1.7e9);
  GeneratePass(w);
  struct mallinfo2 m = mallinfo2();
  s.heapBytes = m.uordblks + m.hblkhd - heapBefore;
  w->Finalize();
  w->Release();
  s.fileBytes = uint64_t(lseek(fd, 0, SEEK_END));
  close(fd);
  s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  struct rusage after;
  getrusage(RUSAGE_SELF, &after);
  s.maxRssGrowthKB = after.ru_maxrss - before.ru_maxrss;
  return s;
}

bvl::URLList* List() {
  static bvl::URLList* sList = [] {
    platform::SetLogSink([](platform::LogLevel, const std::string&) {});
    if (access(kListPath, R_OK) != 0) WriteList(kListPath);
    return bvl::URLList::WithPath(kListPath, 0, 0);
  }();
  return sList;
}

// The URL mix: listed hosts, subdomains of listed hosts, unlisted hosts,
// deep paths, queries, fragments, www forms, half of them https; a few need
// normalisation.
const std::vector<std::string>& Urls() {
  static std::vector<std::string> sUrls = [] {
    std::vector<std::string> urls;
    uint32_t x = 12345;
    auto next = [&] { return x = x * 1103515245u + 12345u, (x >> 8) % kDomains; };
    for (int i = 0; i < 8192; ++i) {
      const char* scheme = i % 2 ? "https://" : "http://";
      uint32_t n = next();
      uint32_t withPaths = n - n % 10;
      switch (i % 10) {
        case 0: case 1: urls.push_back(scheme + DomainName(n) + "/"); break;
        case 2: urls.push_back(scheme + ("www." + DomainName(n - n % 20)) + "/members/list"); break;
        case 3: urls.push_back(scheme + ("cdn.img." + DomainName(n)) + "/static/app.js"); break;
        case 4: case 5: urls.push_back(scheme + ("unlisted" + std::to_string(n) + ".example.net") + "/index.html"); break;
        case 6: urls.push_back(scheme + DomainName(withPaths) + "/a/b/c/d/e/page.html"); break;
        case 7: urls.push_back(scheme + DomainName(withPaths) + "/search?q=x"); break;
        case 8: urls.push_back(scheme + ("m." + DomainName(withPaths)) + "/app/#/route/deeper?x=1"); break;
        case 9: urls.push_back(scheme + ("Shop" + std::to_string(n) + ".Other.ORG") + "/%7Euser/./cart?id=" + std::to_string(n)); break;
      }
    }
    return urls;
  }();
  return sUrls;
}

void BM_Check(benchmark::State& state) {
  bvl::URLList* list = List();
  const auto& urls = Urls();
  size_t i = 0, listed = 0;
  uint64_t allocs = sAllocations.load();
  for (auto _ : state) {
    const std::string& u = urls[i++ & 8191];
    uint16_t r = list->CheckURL(u.data(), u.size());
    listed += bvl::IsListed(r);
    benchmark::DoNotOptimize(r);
  }
  state.counters["listed_share"] = double(listed) / double(state.iterations());
  state.counters["allocs_per_check"] = double(sAllocations.load() - allocs) / double(state.iterations());
}
BENCHMARK(BM_Check);

// Only the URLs that need no normalisation.
void BM_CheckNormalised(benchmark::State& state) {
  bvl::URLList* list = List();
  std::vector<std::string> urls;
  for (size_t i = 0; i < Urls().size(); ++i)
    if (i % 10 != 9) urls.push_back(Urls()[i]);
  size_t i = 0;
  uint64_t allocs = sAllocations.load();
  for (auto _ : state) {
    const std::string& u = urls[i++ % urls.size()];
    benchmark::DoNotOptimize(list->CheckURL(u.data(), u.size()));
  }
  state.counters["allocs_per_check"] = double(sAllocations.load() - allocs) / double(state.iterations());
}
BENCHMARK(BM_CheckNormalised);

// The floor: what a check cannot avoid. Parse, normalise, apply the "www."
// rule and hash every key text the URL yields: the host, each parent
// domain, and the exact fragment, query and plain path texts; no lookups,
// no prefix walks.
template <bool kPaths>
void ParseAndHash(const std::string& u) {
  bvl::Dictionary::Uri uri;
  if (bvl::Dictionary::Uri::Parse(u.data(), u.size(), uri) && uri.Normalize() && uri.uri.hostText.first) {
    const char* h = uri.uri.hostText.first;
    size_t n = size_t(uri.uri.hostText.afterLast - h);
    if (n >= 5 && !memcmp(h, "www.", 4) && memchr(h + 4, '.', n - 4)) h += 4, n -= 4;
    benchmark::DoNotOptimize(bvl::Sha1::Of(h, n));
    const char* last = static_cast<const char*>(memrchr(h, '.', n));
    for (const char* dot = static_cast<const char*>(memchr(h, '.', n)); dot && dot + 1 < last;
         dot = static_cast<const char*>(memchr(dot + 1, '.', size_t(last - dot - 1))))
      benchmark::DoNotOptimize(bvl::Sha1::Of(dot + 1, n - size_t(dot + 1 - h)));
    if (kPaths) {
      char text[256];
      size_t used = 0;
      for (const UriPathSegmentA* seg = uri.uri.pathHead; seg; seg = seg->next) {
        size_t len = size_t(seg->text.afterLast - seg->text.first);
        if (!len || used + len + 1 > sizeof text) continue;
        if (used) text[used++] = '/';
        memcpy(text + used, seg->text.first, len);
        used += len;
      }
      for (const UriTextRangeA* part : {&uri.uri.fragment, &uri.uri.query}) {
        size_t len = part->first ? size_t(part->afterLast - part->first) : 0;
        if (!len || used + 1 + len > sizeof text) continue;
        char joined[256];
        memcpy(joined, text, used);
        joined[used] = part == &uri.uri.fragment ? '#' : '?';
        memcpy(joined + used + 1, part->first, len);
        benchmark::DoNotOptimize(bvl::Sha1::Of(joined, used + 1 + len));
      }
      if (used) benchmark::DoNotOptimize(bvl::Sha1::Of(text, used));
    }
  }
  uri.Free();
}

void BM_ParseFloor(benchmark::State& state) {
  const auto& urls = Urls();
  size_t i = 0;
  for (auto _ : state) ParseAndHash<true>(urls[i++ & 8191]);
}
BENCHMARK(BM_ParseFloor);

// A lower floor: only the host and parent-domain texts are hashed.
void BM_ParseFloorHostOnly(benchmark::State& state) {
  const auto& urls = Urls();
  size_t i = 0;
  for (auto _ : state) ParseAndHash<false>(urls[i++ & 8191]);
}
BENCHMARK(BM_ParseFloorHostOnly);

void BM_ParseOnly(benchmark::State& state) {
  const auto& urls = Urls();
  size_t i = 0;
  for (auto _ : state) {
    const std::string& u = urls[i++ & 8191];
    bvl::Dictionary::Uri uri;
    if (bvl::Dictionary::Uri::Parse(u.data(), u.size(), uri)) benchmark::DoNotOptimize(uri.Normalize());
    uri.Free();
  }
}
BENCHMARK(BM_ParseOnly);

// The worst host: 253 bytes of one-letter labels, so that it has the most
// parents; it is in the list without a category, with path records of every
// kind that match nothing, so that every stage and walk runs.
std::string WorstHost() {
  std::string host;
  while (host.size() + 2 + 11 <= 253) host += "a.";
  return host + "example.com";
}

bvl::URLList* WorstList() {
  static bvl::URLList* sList = [] {
    platform::SetLogSink([](platform::LogLevel, const std::string&) {});
    int fd = open(kWorstPath, O_RDWR | O_CREAT | O_TRUNC, 0644);
    bvl::Writer* w = bvl::Writer::WithFile(fd, kBVBaseTypeBlack, 1);
    Sha key(WorstHost());
    for (int pass = 0; pass < 2; ++pass) {
      w->StartDomain(key.Digest());
      w->SetDomainFlags(bvl::BvlFlags::None(), bvl::BvlFlags::None());
      w->AddPath(Sha("listed/folder").Digest(), PathFlags(70, true, 0, false));
      w->AddPath(Sha("listed").Digest(), PathFlags(71, false, 0, false));
      w->AddPath(Sha("p?q").Digest(), PathFlags(72, true, bvl::BvlPath::Flags::kQueryKind, false));
      w->AddPath(Sha("p?r").Digest(), PathFlags(72, false, bvl::BvlPath::Flags::kQueryKind, false));
      w->AddPath(Sha("p#f").Digest(), PathFlags(73, true, bvl::BvlPath::Flags::kFragmentKind, false));
      w->AddPath(Sha("p#g").Digest(), PathFlags(73, false, bvl::BvlPath::Flags::kFragmentKind, false));
      w->EndDomain();
      if (pass == 0) w->FinalizeIndex(0);
    }
    w->Finalize();
    w->Release();
    close(fd);
    bvl::URLList* list = bvl::URLList::WithPath(kWorstPath, 0, 0);
    unlink(kWorstPath);  // the mapping stays
    return list;
  }();
  return sList;
}

// Segments of one letter; a query or fragment of that many '/' pieces.
std::string Pieces(size_t count, const char* piece) {
  std::string s;
  for (size_t i = 0; i < count; ++i) s += piece;
  return s;
}

// Fills a URL up to the 2,048 bytes and 128 path segments a check reads
// with pairs of a long segment and a ".." segment (as written by escape),
// which normalisation removes.
std::string WithDotSegments(const std::string& head, const std::string& tail, size_t tailSegments,
                            const std::string& letter, const std::string& dots) {
  const size_t pairs = (128 - tailSegments) / 2;
  const size_t room = 2048 - head.size() - tail.size() - pairs * (2 + dots.size());
  const std::string segment = Pieces(room / pairs / letter.size(), letter.c_str());
  std::string fill;
  for (size_t i = 0; i < pairs; ++i) fill += "/" + segment + "/" + dots;
  return head + fill + tail;
}

const std::vector<std::pair<std::string, std::string>>& WorstUrls() {
  static const std::vector<std::pair<std::string, std::string>> sUrls = [] {
    const std::string host = "https://" + WorstHost();
    // About a third of the key text each: plain, query and fragment walks
    // of the most steps that all fit.
    const std::string path = Pieces(40, "/x") + "/p", query = "?" + Pieces(85, "q/"), fragment = "#" + Pieces(85, "f/");
    const std::string escapedPath = Pieces(40, "/%58") + "/%50";
    // 128 segments of 13 bytes: the longest joined path of most segments.
    const std::string segments = Pieces(128, "/abcdefghijkl");
    return std::vector<std::pair<std::string, std::string>>{
        {"host", host + "/"},
        {"path", WithDotSegments(host, path + query + fragment, 41, "y", "..")},
        {"escapes", WithDotSegments(host, escapedPath + query + fragment, 41, "%59", "%2E%2E")},
        {"segments", host + segments},
        {"host80k", "http://" + Pieces(40000, "a.") + "example.com/"},
        // International hosts: every byte goes through the UTS 46 mapping.
        {"idn-dots", "http://" + Pieces(120, "\xEF\xBD\x81\xEF\xBC\x8E") + "com/"},
        {"idn-escapes", "http://" + Pieces(200, "%C3%BC") + ".com/"},
        // Every byte of the path escaped by the form: three times the bytes for uriparser.
        {"escaped-by-form", host + Pieces(100, "/\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC")},
    };
  }();
  return sUrls;
}

void BM_CheckWorst(benchmark::State& state) {
  bvl::URLList* list = WorstList();
  const auto& url = WorstUrls()[size_t(state.range(0))];
  uint64_t allocs = sAllocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(list->CheckURL(url.second.data(), url.second.size()));
  state.SetLabel(url.first + ", " + std::to_string(url.second.size()) + " bytes");
  state.counters["allocs_per_check"] = double(sAllocations.load() - allocs) / double(state.iterations());
}
BENCHMARK(BM_CheckWorst)->DenseRange(0, 7)->Unit(benchmark::kMicrosecond);

void BM_Sha1Short(benchmark::State& state) {
  const char text[] = "host123456.site42.com";
  for (auto _ : state) benchmark::DoNotOptimize(bvl::Sha1::Of(text, sizeof text - 1));
}
BENCHMARK(BM_Sha1Short);

void BM_CheckThreads(benchmark::State& state) {
  bvl::URLList* list = List();
  const auto& urls = Urls();
  size_t i = size_t(state.thread_index()) * 1021;
  for (auto _ : state) {
    const std::string& u = urls[i++ & 8191];
    benchmark::DoNotOptimize(list->CheckURL(u.data(), u.size()));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CheckThreads)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->ThreadPerCpu()->UseRealTime();

// The same checks without any lock: what the cores give when nothing is
// shared but the mapping.
void BM_CheckNoLock(benchmark::State& state) {
  bvl::Dictionary* d = List()->CurrentDictionary();
  const auto& urls = Urls();
  size_t i = size_t(state.thread_index()) * 1021;
  for (auto _ : state) {
    const std::string& u = urls[i++ & 8191];
    benchmark::DoNotOptimize(d->CategoriesForURL(u.data(), u.size()));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CheckNoLock)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->ThreadPerCpu()->UseRealTime();

// The same checks under one shared pthread_rwlock, for comparison.
pthread_rwlock_t sPthreadLock = PTHREAD_RWLOCK_INITIALIZER;
void BM_CheckPthreadLock(benchmark::State& state) {
  bvl::URLList* list = List();
  bvl::Dictionary* d = list->CurrentDictionary();
  const auto& urls = Urls();
  size_t i = size_t(state.thread_index()) * 1021;
  for (auto _ : state) {
    const std::string& u = urls[i++ & 8191];
    pthread_rwlock_rdlock(&sPthreadLock);
    benchmark::DoNotOptimize(d->CategoriesForURL(u.data(), u.size()));
    pthread_rwlock_unlock(&sPthreadLock);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CheckPthreadLock)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->ThreadPerCpu()->UseRealTime();

void BM_OpenLarge(benchmark::State& state) {
  List();
  for (auto _ : state) bvl::Dictionary::WithPath(kListPath)->Release();
}
BENCHMARK(BM_OpenLarge);

void BM_OpenTiny(benchmark::State& state) {
  static bool made = [] {
    int fd = open(kTinyPath, O_RDWR | O_CREAT | O_TRUNC, 0644);
    bvl::Writer* w = bvl::Writer::WithFile(fd, kBVBaseTypeBlack, 1);
    Sha key("example.com");
    for (int pass = 0; pass < 2; ++pass) {
      w->StartDomain(key.Digest());
      w->EndDomain();
      if (pass == 0) w->FinalizeIndex(0);
    }
    w->Finalize();
    w->Release();
    close(fd);
    return true;
  }();
  benchmark::DoNotOptimize(made);
  for (auto _ : state) bvl::Dictionary::WithPath(kTinyPath)->Release();
}
BENCHMARK(BM_OpenTiny);

void BM_Write1M(benchmark::State& state) {
  WriteStats s;
  for (auto _ : state) s = WriteList("/tmp/bvl-bench-write.bvl");
  unlink("/tmp/bvl-bench-write.bvl");
  state.counters["file_MB"] = double(s.fileBytes) / 1e6;
  state.counters["writer_heap_MB"] = double(s.heapBytes) / 1e6;
  state.counters["rss_growth_MB"] = double(s.maxRssGrowthKB) / 1e3;
}
BENCHMARK(BM_Write1M)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
