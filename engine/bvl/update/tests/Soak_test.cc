// Soak: many threads check URLs on a black and a white list through the C
// layer while one updater thread per list keeps it current from a local
// update server (serve mode) that publishes a new version of both lists
// every few tenths of a second, sometimes without a patch, so that clients
// that fell behind receive the whole list. Between the updaters and the
// server sits a proxy that drops connections, cuts bodies short, changes
// the protocol version, fills file bodies with garbage, or holds an answer
// back (sends nothing, or drips it a byte a second) until a watcher aborts
// the run, which must then end promptly and fail; other threads abort runs
// at random moments.
//
// Every version of a list is a pure function of its number, carried in the
// list's date, so after every run the list must answer exactly as the
// version that its date names: whatever failed, nothing half-applied ever
// shows. At the end both lists are brought up to date without faults and
// compared, URL by URL, with a list written from the expected contents.
//
// BV_SOAK_SECONDS sets the duration (default 25 s, 6 s under
// ThreadSanitizer).

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bvl/TestLists.h"
#include "jni/BVURLList.h"
#include "jni/BVUpdater.h"
#include "tests/TestPatches.h"
#include "tests/TestServer.h"

#if defined(__SANITIZE_THREAD__)
#define BV_SOAK_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define BV_SOAK_TSAN 1
#endif
#endif

namespace {

using bvl::testing::Cat;
using bvl::testing::FolderEntries;
using bvl::testing::ScratchDir;
using bvl::testing::TestDomain;
using bvl::testing::WriteList;
using bvl::update::testing::PatchBuilder;
using bvl::update::testing::TestServer;
using Clock = std::chrono::steady_clock;

#ifdef BV_SOAK_TSAN
constexpr int kDefaultSeconds = 6;
constexpr int kReaders = 3;
#else
constexpr int kDefaultSeconds = 25;
constexpr int kReaders = 6;
#endif
constexpr int kDomains = 3000;
constexpr int64_t kBaseDate = 1700000000;  // seconds; version k is dated kBaseDate + k
constexpr double kEpoch2001 = 978307200;
constexpr auto kPublishEvery = std::chrono::milliseconds(150);
constexpr int kMajorEvery = 6;  // every sixth version comes without a patch
constexpr uint16_t kAbsent = 0xFFFF;

uint64_t Mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  return x ^ (x >> 33);
}

// The versions of one list. Domain i changes in version k (k > 0) when
// Changes(i, k); from then on until its next change it is absent or listed
// with a category that depends on (i, k) only.
struct Versions {
  std::string color;
  BVBaseType type;

  uint64_t H(int i, int64_t k, uint64_t salt) const {
    return Mix((uint64_t(i) << 32) ^ uint64_t(k) ^ (salt << 56) ^ (type == kBVBaseTypeWhite ? 0x5bd1e995ull : 0));
  }
  bool Changes(int i, int64_t k) const { return k == 0 || H(i, k, 1) % 25 == 0; }
  uint16_t Category(int i, int64_t k) const {
    int64_t v = k;
    while (!Changes(i, v)) --v;
    if (H(i, v, 2) % 4 == 0) return kAbsent;
    return uint16_t(H(i, v, 3) % 1000);
  }
  static int64_t DateMicros(int64_t k) { return (kBaseDate + k) * 1000000; }

  std::string Host(int i) const { return "d" + std::to_string(i) + "." + color + ".test"; }
  std::string VersionHost() const { return "version." + color + ".test"; }
  // One URL per domain, in a few shapes that all reach the domain's record.
  std::string URL(int i) const {
    switch (i % 3) {
      case 0: return "http://" + Host(i) + "/";
      case 1: return "https://www." + Host(i) + "/a/b?x=1";
      default: return "http://sub." + Host(i) + "/page";
    }
  }
  uint16_t Expected(int i, int64_t k) const {
    uint16_t c = Category(i, k);
    return c == kAbsent ? bvl::kResultNotListed : bvl::Listed(c);
  }

  std::vector<TestDomain> Domains(int64_t k) const {
    std::vector<TestDomain> domains;
    for (int i = 0; i < kDomains; ++i) {
      uint16_t c = Category(i, k);
      if (c != kAbsent) domains.push_back(TestDomain{Host(i), Cat(c)});
    }
    domains.push_back(TestDomain{VersionHost(), Cat(uint16_t(k % 16000))});
    return domains;
  }

  // The patch from version k - 1 to k; bytes 20-27 hold the date it starts
  // from, which the server chains by.
  std::string Patch(int64_t k) const {
    PatchBuilder builder(uint8_t(type), DateMicros(k));
    for (int i = 0; i < kDomains; ++i) {
      if (!Changes(i, k)) continue;
      uint16_t before = Category(i, k - 1), after = Category(i, k);
      if (before == kAbsent && after == kAbsent) continue;
      builder.Domain(Host(i));
      if (after == kAbsent)
        builder.DomainOp(3);
      else
        builder.DomainOp(before == kAbsent ? 1 : 2, after);
      builder.End();
    }
    builder.Domain(VersionHost()).DomainOp(2, uint16_t(k % 16000)).End();
    std::string bytes = builder.Bytes();
    const uint64_t base = uint64_t(DateMicros(k - 1));
    for (int b = 0; b < 8; ++b) bytes[size_t(20 + b)] = char((base >> (8 * b)) & 0xFF);
    return bytes;
  }
};

bool WriteFile(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

// ---------------------------------------------------------------------------
// A proxy in front of the update server that misbehaves on purpose. It
// reads each whole response from the server, then passes it on, slowly, or
// damaged in one of the ways below.

class FaultProxy {
 public:
  enum Fault { kNone, kSlow, kDropEarly, kDropMidway, kTruncate, kWrongVersion, kGarbageFile, kStall, kDrip, kFaultKinds };
  static constexpr const char* kFaultNames[kFaultKinds] = {"none",      "slow",          "dropped at once",
                                                           "dropped midway", "cut short", "wrong version",
                                                           "garbage file body", "stalled", "dripping"};
  // The faults after which a run must report failure.
  static bool Fails(Fault f) {
    return f == kDropEarly || f == kDropMidway || f == kWrongVersion || f == kGarbageFile || f == kStall || f == kDrip;
  }

  FaultProxy(int upstream, uint32_t seed) : upstream_(upstream), random_(seed) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
      throw std::runtime_error("proxy cannot listen");
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~FaultProxy() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }

  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/update/bvl.php"; }
  void SetFaulty(bool faulty) { faulty_ = faulty; }
  // Responses passed on with a fault that must fail the run, and with any
  // damage at all.
  uint64_t Failing() const { return failing_.load(); }
  uint64_t Damaged() const { return damaged_.load(); }
  uint64_t Count(Fault f) const { return counts_[f].load(); }
  uint64_t PatchAnswers() const { return patchAnswers_.load(); }
  uint64_t WholeAnswers() const { return wholeAnswers_.load(); }
  // Whether an answer is being held back now, and how many answers have
  // been held back so far.
  bool Holding() const { return holding_.load(); }
  uint64_t Held() const { return held_.load(); }
  // The answers passed on so far, each as its fault and its first bytes.
  std::vector<std::string> Log() const {
    std::lock_guard<std::mutex> guard(logLock_);
    return log_;
  }

 private:
  static bool SendAll(int fd, const char* data, size_t length) {
    while (length > 0) {
      ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data += n;
      length -= size_t(n);
    }
    return true;
  }
  static bool Send(int fd, const std::string& s) { return SendAll(fd, s.data(), s.size()); }

  // Reads until the peer closes, or (for requests) until the head and the
  // body its Content-Length announces are in. Gives up after 10 s of silence.
  static bool Receive(int fd, std::string& out, bool request) {
    char buffer[65536];
    for (;;) {
      if (request) {
        size_t end = out.find("\r\n\r\n");
        if (end != std::string::npos) {
          size_t length = 0;
          std::string head = out.substr(0, end);
          std::transform(head.begin(), head.end(), head.begin(), ::tolower);
          size_t at = head.find("content-length:");
          if (at != std::string::npos) length = strtoul(head.c_str() + at + 15, nullptr, 10);
          if (out.size() >= end + 4 + length) return true;
        }
      }
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) return false;
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) return !request;
      out.append(buffer, size_t(n));
    }
  }

  // Waits until the client closes its connection (or the proxy stops), up
  // to ms milliseconds (0: without limit). True when the client is gone.
  bool WaitForClose(int fd, int ms) const {
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
    char buffer[256];
    while (!stop_ && (ms == 0 || Clock::now() < end)) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return true;
    }
    return stop_;
  }

  // Holds an answer back until the client goes away. Only a client that is
  // still connected is held, so that a hold always belongs to a run that
  // has not ended.
  template <class F>
  void Hold(int client, F&& sendSlowly) {
    pollfd p{client, POLLIN, 0};
    if (poll(&p, 1, 0) != 0) return;
    held_++;
    holding_ = true;
    sendSlowly();
    holding_ = false;
  }

  void Serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      Handle(client);
      close(client);
    }
  }

  // Faults come from shuffled decks of 22, so that every kind shows up in
  // every twenty-two answers however short the run.
  Fault Pick() {
    if (!faulty_) return kNone;
    if (deck_.empty()) {
      deck_ = {kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kSlow, kSlow, kSlow,
               kDropEarly, kDropMidway, kDropMidway, kTruncate, kTruncate, kWrongVersion, kGarbageFile, kStall, kDrip};
      std::shuffle(deck_.begin(), deck_.end(), random_);
    }
    Fault f = deck_.back();
    deck_.pop_back();
    return f;
  }

  // The offsets and sizes of the file bodies in a response body.
  static std::vector<std::pair<size_t, size_t>> FileBodies(const std::string& body) {
    std::vector<std::pair<size_t, size_t>> files;
    size_t at = body.find('\n');
    while (at != std::string::npos && at + 1 < body.size()) {
      size_t lineEnd = body.find('\n', at + 1);
      if (lineEnd == std::string::npos || body.compare(at + 1, 6, "patch ") != 0) break;
      long long date = 0, size = 0;
      if (sscanf(body.c_str() + at + 7, "%lld %lld", &date, &size) != 2 || size <= 0) break;
      if (lineEnd + 1 + size_t(size) > body.size()) break;
      files.emplace_back(lineEnd + 1, size_t(size));
      at = lineEnd + size_t(size);
    }
    return files;
  }

  void Handle(int client) {
    std::string request, response;
    if (!Receive(client, request, true)) return;
    int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(upstream_));
    bool ok = connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && Send(server, request) &&
              Receive(server, response, false);
    close(server);
    if (!ok) return;
    const size_t headEnd = response.find("\r\n\r\n");
    if (headEnd == std::string::npos || response.compare(0, 12, "HTTP/1.0 200") != 0) {
      Send(client, response);
      return;
    }
    std::string head = response.substr(0, headEnd + 4);
    std::string body = response.substr(headEnd + 4);
    if (body.compare(0, 10, "bvlp 1 -1\n") == 0)
      wholeAnswers_++;
    else
      patchAnswers_++;

    const Fault fault = Pick();
    counts_[fault]++;
    if (fault != kNone && fault != kSlow) damaged_++;
    if (Fails(fault)) failing_++;
    {
      std::lock_guard<std::mutex> guard(logLock_);
      log_.push_back(std::string(kFaultNames[fault]) + ": " + body.substr(0, std::min<size_t>(body.size(), 40)));
    }
    switch (fault) {
      case kNone:
        Send(client, head + body);
        break;
      case kSlow:
        if (!Send(client, head)) break;
        for (size_t at = 0; at < body.size(); at += 512) {
          if (!SendAll(client, body.data() + at, std::min<size_t>(512, body.size() - at))) break;
          std::this_thread::sleep_for(std::chrono::microseconds(1500));
        }
        break;
      case kDropEarly:
        break;
      case kDropMidway:
        Send(client, head + body.substr(0, random_() % body.size()));
        break;
      case kTruncate: {
        const size_t cut = random_() % body.size();
        const size_t at = head.find("Content-Length: ");
        const size_t end = head.find("\r\n", at);
        head.replace(at + 16, end - at - 16, std::to_string(cut));
        Send(client, head + body.substr(0, cut));
        break;
      }
      case kWrongVersion:
        body[5] = '2';
        Send(client, head + body);
        break;
      case kGarbageFile: {
        // One file body becomes random bytes of the same size; an answer
        // without files becomes random bytes altogether.
        auto files = FileBodies(body);
        size_t from = 0, size = body.size();
        if (!files.empty()) std::tie(from, size) = files[random_() % files.size()];
        for (size_t i = 0; i < size; ++i) body[from + i] = char(random_());
        if (files.empty()) {
          // A whole line, so that it is parsed rather than left waiting.
          body[0] = 'x';
          body.back() = '\n';
        }
        Send(client, head + body);
        break;
      }
      case kStall:
        Hold(client, [&] { WaitForClose(client, 0); });
        break;
      case kDrip:
        Hold(client, [&] {
          if (!Send(client, head)) return;
          for (size_t at = 0; at < body.size() && SendAll(client, body.data() + at, 1); ++at)
            if (WaitForClose(client, 1000)) return;
          WaitForClose(client, 0);
        });
        break;
      case kFaultKinds:
        break;
    }
    shutdown(client, SHUT_WR);
  }

  int upstream_;
  int listener_ = -1;
  int port_ = 0;
  std::mt19937 random_;  // used by the proxy's own thread only
  std::vector<Fault> deck_;
  std::atomic<bool> stop_{false}, faulty_{true}, holding_{false};
  std::atomic<uint64_t> held_{0};
  std::atomic<uint64_t> failing_{0}, damaged_{0}, patchAnswers_{0}, wholeAnswers_{0};
  std::array<std::atomic<uint64_t>, kFaultKinds> counts_{};
  mutable std::mutex logLock_;
  std::vector<std::string> log_;
  std::thread thread_;
};

// ---------------------------------------------------------------------------

// What one updater thread saw.
struct UpdaterStats {
  int runs = 0, succeeded = 0, failed = 0, aborted = 0, abortedFailed = 0, held = 0;
  int64_t firstVersion = 0, lastVersion = 0;
};

class SoakTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* env = getenv("BV_SOAK_SECONDS");
    seconds_ = env && atoi(env) > 0 ? atoi(env) : kDefaultSeconds;
    lists_[0].versions = Versions{"black", kBVBaseTypeBlack};
    lists_[1].versions = Versions{"white", kBVBaseTypeWhite};
    for (List& l : lists_) {
      l.path = listDir_.File(l.versions.color + ".bvlf");
      WriteList(l.path, l.versions.Domains(0), l.versions.type, double(kBaseDate));
      l.handle = BVURLListCreate(l.path.c_str(), 0);
      ASSERT_TRUE(l.handle);
      const std::string folder = serverRoot_.File(l.versions.color);
      ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
      Publish(l, 0);
    }
  }
  void TearDown() override {
    for (List& l : lists_) BVURLListDestroy(l.handle);
  }

  struct List {
    Versions versions;
    std::string path;
    BVURLListRef handle = nullptr;
    // The newest version on the server, and the newest being put there.
    std::atomic<int64_t> published{0}, staged{0};
  };

  // Puts version k of the list on the server: its patch (unless k opens a
  // new series) and the whole list, each renamed into place.
  void Publish(List& l, int64_t k) {
    const std::string folder = serverRoot_.File(l.versions.color);
    l.staged = k;
    if (k > 0 && k % kMajorEvery != 0) {
      char name[32];
      snprintf(name, sizeof name, "/p%06lld.bvlp", (long long)k);
      ASSERT_TRUE(WriteFile(folder + "/patch.tmp", l.versions.Patch(k)));
      ASSERT_EQ(rename((folder + "/patch.tmp").c_str(), (folder + name).c_str()), 0);
    }
    WriteList(folder + "/list.tmp", l.versions.Domains(k), l.versions.type, double(kBaseDate + k));
    ASSERT_EQ(rename((folder + "/list.tmp").c_str(), (folder + "/list.bvlf").c_str()), 0);
    l.published = k;
  }

  static int64_t VersionOf(BVURLListRef list) { return int64_t(llround(double(BVURLListGetDate(list)) + kEpoch2001)) - kBaseDate; }

  // The list answers every domain as version k does; returns the number of
  // differences (reported once).
  static int Mismatches(const List& l, BVURLListRef list, int64_t k, const char* when) {
    int bad = 0;
    for (int i = 0; i < kDomains; ++i) {
      const std::string url = l.versions.URL(i);
      const uint16_t got = BVURLListCheckURL(list, url.c_str());
      if (got != l.versions.Expected(i, k) && bad++ == 0)
        ADD_FAILURE() << l.versions.color << " " << when << ", version " << k << ": " << url << " gives 0x" << std::hex
                      << got << ", expected 0x" << l.versions.Expected(i, k);
    }
    const std::string probe = "http://" + l.versions.VersionHost() + "/";
    if (BVURLListCheckURL(list, probe.c_str()) != bvl::Listed(uint16_t(k % 16000)) && bad++ == 0)
      ADD_FAILURE() << l.versions.color << " " << when << ": version probe disagrees with the date (version " << k << ")";
    return bad;
  }

  void UpdaterLoop(List& l, FaultProxy& proxy, Clock::time_point deadline, uint32_t seed, UpdaterStats& stats) {
    std::mt19937 random(seed);
    BVUpdaterRef updater = BVUpdaterCreate(l.handle);
    stats.firstVersion = VersionOf(l.handle);
    while (Clock::now() < deadline && !::testing::Test::HasFailure()) {
      // Mostly right behind the server; now and then far enough behind for
      // a new series to have begun, which only a whole list can bridge.
      const unsigned pause = random() % 10 == 0 ? 600 + random() % 400 : random() % 80;
      std::this_thread::sleep_for(std::chrono::milliseconds(pause));

      const int64_t before = VersionOf(l.handle);
      const int64_t newest = l.published.load();
      const uint64_t failing = proxy.Failing(), damaged = proxy.Damaged();
      const size_t logged = proxy.Log().size();
      const bool abort = random() % 4 == 0;
      std::thread aborter;
      if (abort) {
        const unsigned delay = random() % 60000;
        aborter = std::thread([updater, delay] {
          std::this_thread::sleep_for(std::chrono::microseconds(delay));
          BVUpdaterAbort(updater);
        });
      }
      // The watcher aborts a run whose answer is being held back.
      const uint64_t heldBefore = proxy.Held();
      std::atomic<bool> runEnded{false}, watcherAborted{false};
      Clock::time_point abortedAt;
      std::thread watcher([&] {
        while (!runEnded.load()) {
          if (proxy.Holding() && proxy.Held() != heldBefore) {
            abortedAt = Clock::now();
            watcherAborted = true;
            BVUpdaterAbort(updater);
            return;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      });
      const bool ok = BVUpdaterRun(updater, proxy.URL().c_str(), 0, nullptr, nullptr);
      const Clock::time_point endedAt = Clock::now();
      runEnded = true;
      watcher.join();
      if (aborter.joinable()) aborter.join();
      stats.runs++;
      (ok ? stats.succeeded : stats.failed)++;
      if (watcherAborted) {
        stats.held++;
        EXPECT_FALSE(ok) << l.versions.color << ": a run whose answer was held back succeeded";
        // Far beyond any delay of a loaded machine; a run that ignores the
        // abort waits for the proxy forever.
        EXPECT_LT(endedAt - abortedAt, std::chrono::seconds(20)) << l.versions.color << ": an abort did not end the run";
      }
      if (abort || watcherAborted) {
        // Aborted for good: the service would make a new updater.
        stats.aborted++;
        stats.abortedFailed += !ok;
        BVUpdaterDestroy(updater);
        updater = BVUpdaterCreate(l.handle);
      }

      const int64_t after = VersionOf(l.handle);
      EXPECT_TRUE(BVURLListIsValid(l.handle)) << l.versions.color << " lost its list";
      EXPECT_GE(after, before) << l.versions.color << " went back to an older version";
      EXPECT_LE(after, l.staged.load());
      if (!abort && !watcherAborted && proxy.Damaged() == damaged) {
        EXPECT_TRUE(ok) << l.versions.color << ": a clean run failed";
        if (before < newest) {
          EXPECT_GT(after, before) << l.versions.color << ": a clean run brought nothing";
        }
      }
      if (!abort && !watcherAborted && proxy.Failing() != failing) {
        std::string answers;
        const std::vector<std::string> log = proxy.Log();
        for (size_t i = logged; i < log.size(); ++i) answers += "\n  " + log[i];
        EXPECT_FALSE(ok) << l.versions.color << ": a damaged answer succeeded; the answers were:" << answers;
      }
      Mismatches(l, l.handle, after, "after a run");
    }
    BVUpdaterDestroy(updater);
    stats.lastVersion = VersionOf(l.handle);
  }

  int seconds_ = kDefaultSeconds;
  ScratchDir listDir_, serverRoot_, scratch_;
  std::array<List, 2> lists_;
};

TEST_F(SoakTest, ChecksAndUpdatesUnderFaultsAndAborts) {
  TestServer server(TestServer::ServeRoot{serverRoot_.path()});
  FaultProxy blackProxy(server.Port(), 1), whiteProxy(server.Port(), 2);
  FaultProxy* proxies[2] = {&blackProxy, &whiteProxy};
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds_);
  std::atomic<bool> stop{false};

  std::thread publisher([&] {
    for (int64_t k = 1; !stop.load(); ++k) {
      std::this_thread::sleep_for(kPublishEvery);
      for (List& l : lists_) Publish(l, k);
    }
  });

  // Readers: every answer is a category or "not listed", and the version
  // probe of a list never goes back.
  std::atomic<uint64_t> checks{0}, errors{0}, wentBack{0};
  std::mutex firstErrorLock;
  std::string firstError;
  std::vector<std::thread> readers;
  for (int t = 0; t < kReaders; ++t) {
    readers.emplace_back([&, t] {
      std::mt19937 random(100 + t);
      uint16_t seen[2] = {0, 0};
      uint64_t n = 0;
      while (!stop.load()) {
        const int which = int(random() % 2);
        const List& l = lists_[size_t(which)];
        const int i = int(random() % (kDomains + 40));
        std::string url = i < kDomains ? l.versions.URL(i)
                          : i < kDomains + 20 ? "http://" + l.versions.VersionHost() + "/"
                                              : "http://unknown" + std::to_string(i) + "." + l.versions.color + ".test/";
        const uint16_t r = BVURLListCheckURL(l.handle, url.c_str());
        ++n;
        if ((r & 0x8000) != 0) {
          errors++;
          std::lock_guard<std::mutex> guard(firstErrorLock);
          if (firstError.empty()) firstError = url + " gave an error";
        } else if (i >= kDomains && i < kDomains + 20) {
          const uint16_t version = uint16_t(r & 0x3FFF);
          if (r != bvl::kResultNotListed && version < seen[which]) wentBack++;
          seen[which] = std::max(seen[which], version);
        }
      }
      checks += n;
    });
  }

  UpdaterStats stats[2];
  std::thread updaters[2];
  for (int c = 0; c < 2; ++c)
    updaters[c] = std::thread([&, c] { UpdaterLoop(lists_[size_t(c)], *proxies[c], deadline, uint32_t(7 + c), stats[c]); });
  for (std::thread& t : updaters) t.join();
  stop = true;
  publisher.join();
  for (std::thread& t : readers) t.join();

  EXPECT_EQ(errors.load(), 0u) << firstError;
  EXPECT_EQ(wentBack.load(), 0u) << "a check saw an older version after a newer one";

  // The end: no faults, no aborts; each list reaches the newest version.
  for (int c = 0; c < 2; ++c) {
    List& l = lists_[size_t(c)];
    proxies[c]->SetFaulty(false);
    BVUpdaterRef updater = BVUpdaterCreate(l.handle);
    for (int round = 0; round < 5 && VersionOf(l.handle) < l.published.load(); ++round)
      EXPECT_TRUE(BVUpdaterRun(updater, proxies[c]->URL().c_str(), 0, nullptr, nullptr));
    BVUpdaterDestroy(updater);
    EXPECT_EQ(VersionOf(l.handle), l.published.load()) << l.versions.color;
  }

  // No temporary file is left; both files on disk open; the loaded lists,
  // the files on disk and lists written from the expected contents agree on
  // every URL.
  EXPECT_EQ(FolderEntries(listDir_.path()), (std::vector<std::string>{"black.bvlf", "white.bvlf"}));
  for (List& l : lists_) {
    SCOPED_TRACE(l.versions.color);
    const int64_t k = l.published.load();
    EXPECT_TRUE(BVURLListIsValid(l.handle));
    EXPECT_EQ(BVURLListGetCountOfDomain(l.handle), uint32_t(l.versions.Domains(k).size()));
    BVURLListRef reopened = BVURLListCreate(l.path.c_str(), 0);
    ASSERT_TRUE(reopened) << "the list file on disk does not open";
    const std::string expectedPath = scratch_.File(l.versions.color + ".bvlf");
    WriteList(expectedPath, l.versions.Domains(k), l.versions.type, double(kBaseDate + k));
    BVURLListRef expected = BVURLListCreate(expectedPath.c_str(), 0);
    ASSERT_TRUE(expected);
    int differences = 0;
    for (int i = 0; i < kDomains + 40; ++i) {
      const std::string url = i < kDomains ? l.versions.URL(i) : "http://x" + std::to_string(i) + "." + l.versions.color + ".test/";
      const uint16_t want = BVURLListCheckURL(expected, url.c_str());
      if (BVURLListCheckURL(l.handle, url.c_str()) != want || BVURLListCheckURL(reopened, url.c_str()) != want)
        differences++;
    }
    EXPECT_EQ(differences, 0);
    EXPECT_EQ(Mismatches(l, l.handle, k, "at the end"), 0);
    BVURLListDestroy(expected);
    BVURLListDestroy(reopened);
  }

  // What the soak went through, for the log; a run that met none of the
  // faults proves little.
  uint64_t faults[FaultProxy::kFaultKinds] = {};
  uint64_t patchAnswers = 0, wholeAnswers = 0;
  for (FaultProxy* p : proxies) {
    for (int f = 0; f < FaultProxy::kFaultKinds; ++f) faults[f] += p->Count(FaultProxy::Fault(f));
    patchAnswers += p->PatchAnswers();
    wholeAnswers += p->WholeAnswers();
  }
  printf("soak: %d s, %d readers, %llu checks; published version %lld\n", seconds_, kReaders,
         (unsigned long long)checks.load(), (long long)lists_[0].published.load());
  for (int c = 0; c < 2; ++c)
    printf("soak: %s: %d runs, %d succeeded, %d failed, %d aborted (%d of them failed), %d held back, versions %lld -> %lld\n",
           lists_[size_t(c)].versions.color.c_str(), stats[c].runs, stats[c].succeeded, stats[c].failed, stats[c].aborted,
           stats[c].abortedFailed, stats[c].held, (long long)stats[c].firstVersion, (long long)stats[c].lastVersion);
  printf("soak: answers: %llu patch, %llu whole list;", (unsigned long long)patchAnswers, (unsigned long long)wholeAnswers);
  for (int f = 0; f < FaultProxy::kFaultKinds; ++f)
    printf(" %s %llu%s", FaultProxy::kFaultNames[f], (unsigned long long)faults[f], f + 1 < FaultProxy::kFaultKinds ? "," : "\n");
  EXPECT_GT(patchAnswers, 0u);
  EXPECT_GT(wholeAnswers, 0u);
  for (int f = FaultProxy::kDropEarly; f < FaultProxy::kFaultKinds; ++f) EXPECT_GT(faults[f], 0u) << FaultProxy::kFaultNames[f];
  EXPECT_GT(stats[0].aborted + stats[1].aborted, 0);
}

}  // namespace
