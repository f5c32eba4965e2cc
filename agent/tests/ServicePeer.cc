/*
 * Builds, sends and reads the agent protocol's frames for tests, and opens the listening side of
 * its connection. A test listens, accepts, then alternates ReadFrame and WriteAll on the accepted
 * socket, with Frame and TypedString giving the bytes to send or compare. Numbers travel as
 * big-endian words. The waiting helpers take a time limit, so a silent agent fails a test instead
 * of hanging it.
 */
#include "agent/tests/ServicePeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace bvtest {

namespace {

void PutWord(std::string& s, uint32_t v) {
  // Highest byte first: 258 becomes 00 00 01 02.
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>(v >> shift));
}

uint32_t GetWord(const std::string& s, size_t at) {
  // The uint8_t casts keep bytes from 0x80 up from being sign-extended into the higher ones.
  return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 |
         uint32_t(uint8_t(s[at + 2])) << 8 | uint32_t(uint8_t(s[at + 3]));
}

double Now() {
  timespec ts;
  // The monotonic clock keeps deadlines right when the wall clock is set.
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Reads exactly n bytes before the deadline.
bool ReadExactly(int fd, std::string& out, size_t n, double deadline) {
  // n is the total size wanted in out, including what it already holds.
  while (out.size() < n) {
    int wait = static_cast<int>((deadline - Now()) * 1000);
    if (wait <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, wait) <= 0) return false;
    char buf[4096];
    // Asks for no more than is missing, so bytes of a following frame stay in the socket for the
    // next ReadFrame.
    size_t want = n - out.size() < sizeof buf ? n - out.size() : sizeof buf;
    ssize_t got = read(fd, buf, want);
    if (got <= 0) return false;
    out.append(buf, got);
  }
  return true;
}

}  // namespace

std::string Frame(uint32_t kind, uint32_t w3, uint32_t w4, const std::string& payload, const char* magic) {
  // The header is 24 bytes: four of magic and five words. magic must point to at least four
  // characters.
  std::string f(magic, 4);
  PutWord(f, 0);
  PutWord(f, kind);
  PutWord(f, w3);
  PutWord(f, w4);
  PutWord(f, static_cast<uint32_t>(payload.size()));
  return f + payload;
}

std::string TypedString(const std::string& text) {
  std::string s = "S";
  PutWord(s, static_cast<uint32_t>(text.size()));
  return s + text;
}

int ListenOnAgentPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(kAgentPort);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 8) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int AcceptWithin(int listener, double seconds) {
  pollfd p{listener, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(seconds * 1000)) <= 0) return -1;
  return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

std::optional<ReceivedFrame> ReadFrame(int fd, double seconds) {
  double deadline = Now() + seconds;
  ReceivedFrame frame;
  if (!ReadExactly(fd, frame.raw, 24, deadline)) return std::nullopt;
  uint32_t length = GetWord(frame.raw, 20);
  // The header is already in raw, so the target is header plus payload: a length of 10 reads until
  // raw holds 34 bytes.
  if (!ReadExactly(fd, frame.raw, 24 + length, deadline)) return std::nullopt;
  frame.kind = GetWord(frame.raw, 8);
  frame.code = GetWord(frame.raw, 12);
  frame.argument = GetWord(frame.raw, 16);
  frame.payload = frame.raw.substr(24);
  return frame;
}

bool WaitForEnd(int fd, double seconds) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(seconds * 1000)) <= 0) return false;
  char c;
  // Zero bytes read means an orderly close. Leftover data or a connection error gives false, and
  // one leftover byte is consumed.
  return read(fd, &c, 1) == 0;
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // A socket may take just part of the data, so the rest is offered again from done.
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

}  // namespace bvtest
