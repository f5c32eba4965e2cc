#include "platform/StreamSocket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/RunLoop.h"

using platform::RunLoop;
using platform::StreamSocket;

namespace {

// A listening socket on address with an ephemeral port.
std::pair<int, uint16_t> Listen(const char* address) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  inet_pton(AF_INET, address, &sa.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return {-1, 0};
  }
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  return {fd, ntohs(sa.sin_port)};
}

struct Recorded {
  StreamSocket::Side side;
  StreamSocket::Event event;
  bool operator==(const Recorded&) const = default;
};

using S = StreamSocket::Side;

}  // namespace

TEST(ListeningSocketOwnerTest, FindsTheOwnerOfTheExactListener) {
  auto [fd, port] = Listen("127.0.0.1");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(platform::ListeningSocketOwner("127.0.0.1", port), getuid());
  EXPECT_EQ(platform::ListeningSocketOwner("127.0.0.2", port), std::nullopt);
  EXPECT_EQ(platform::ListeningSocketOwner("not an address", port), std::nullopt);
  close(fd);
  EXPECT_EQ(platform::ListeningSocketOwner("127.0.0.1", port), std::nullopt);

  // A connected socket on the same address is not a listener.
  auto [lfd, lport] = Listen("127.0.0.1");
  int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(lport);
  inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  sockaddr_in local{};
  socklen_t len = sizeof local;
  getsockname(client, reinterpret_cast<sockaddr*>(&local), &len);
  EXPECT_EQ(platform::ListeningSocketOwner("127.0.0.1", ntohs(local.sin_port)), std::nullopt);
  EXPECT_EQ(platform::ListeningSocketOwner("127.0.0.1", lport), getuid());
  close(client);
  close(lfd);
}

TEST(ListeningSocketOwnerTest, ReportsAnUnprivilegedOwner) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
    auto [fd, port] = Listen("127.0.0.1");
    if (write(ready[1], &port, sizeof port) != sizeof port) _exit(1);
    char c;
    (void)!read(done[0], &c, 1);
    close(fd);
    _exit(0);
  }
  uint16_t port = 0;
  ASSERT_EQ(read(ready[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  EXPECT_EQ(platform::ListeningSocketOwner("127.0.0.1", port), 65534u);
  ASSERT_EQ(write(done[1], "x", 1), 1);
  int status = 0;
  waitpid(child, &status, 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

TEST(StreamSocketTest, ReportsOpenBytesAndEndInOrder) {
  auto [lfd, port] = Listen("127.0.0.1");
  ASSERT_GE(lfd, 0);
  RunLoop& loop = RunLoop::Current();
  StreamSocket socket("127.0.0.1", port);
  std::vector<Recorded> events;
  std::string received;
  int peer = -1;
  socket.SetCallback(27, 29, [&](S side, StreamSocket::Event event) {
    events.push_back({side, event});
    if (event == StreamSocket::kOpenCompleted && side == S::kWrite) {
      peer = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
      ASSERT_EQ(write(peer, "hello", 5), 5);
      ASSERT_EQ(socket.Write("ping", 4), 4);
    } else if (event == StreamSocket::kHasBytesAvailable) {
      char buf[2];  // small reads: the rest is reported again
      ssize_t n = socket.Read(buf, sizeof buf);
      ASSERT_GT(n, 0);
      received.append(buf, n);
      if (received == "hello") shutdown(peer, SHUT_WR);
    } else if (event == StreamSocket::kEndEncountered) {
      socket.Close();
    }
  });
  ASSERT_TRUE(socket.Open());
  EXPECT_FALSE(socket.Open());  // already open
  loop.RunFor(5);
  EXPECT_EQ(received, "hello");
  std::vector<Recorded> expected{{S::kRead, StreamSocket::kOpenCompleted},
                                 {S::kWrite, StreamSocket::kOpenCompleted},
                                 {S::kWrite, StreamSocket::kCanAcceptBytes}};
  for (int i = 0; i < 3; ++i) expected.push_back({S::kRead, StreamSocket::kHasBytesAvailable});
  expected.push_back({S::kRead, StreamSocket::kEndEncountered});
  EXPECT_EQ(events, expected);
  char got[8] = {};
  EXPECT_EQ(read(peer, got, sizeof got), 4);
  EXPECT_STREQ(got, "ping");
  EXPECT_EQ(socket.Read(got, 1), -1);  // closed
  close(peer);
  close(lfd);
}

TEST(StreamSocketTest, RefusedConnectionIsAnErrorEventOnBothSides) {
  auto [lfd, port] = Listen("127.0.0.1");
  close(lfd);  // nobody listens there now
  StreamSocket socket("127.0.0.1", port);
  std::vector<Recorded> events;
  socket.SetCallback(27, 29, [&](S side, StreamSocket::Event event) { events.push_back({side, event}); });
  ASSERT_TRUE(socket.Open());
  RunLoop::Current().RunFor(2);
  EXPECT_EQ(events, (std::vector<Recorded>{{S::kRead, StreamSocket::kErrorOccurred},
                                           {S::kWrite, StreamSocket::kErrorOccurred}}));
  socket.Close();
  EXPECT_FALSE(StreamSocket("no such host.invalid", port).Open());
  EXPECT_FALSE(StreamSocket("127.0.0.1", 0).Open());
}

TEST(StreamSocketTest, ClosingInsideACallbackStopsFurtherEvents) {
  auto [lfd, port] = Listen("127.0.0.1");
  auto* socket = new StreamSocket("127.0.0.1", port);
  int calls = 0;
  socket->SetCallback(27, 29, [&](S, StreamSocket::Event) {
    ++calls;
    delete socket;  // the first event destroys it
  });
  ASSERT_TRUE(socket->Open());
  RunLoop::Current().RunFor(1);
  EXPECT_EQ(calls, 1);
  close(lfd);
}

TEST(StreamSocketTest, FullSocketSignalsCanAcceptAgainAfterDraining) {
  auto [lfd, port] = Listen("127.0.0.1");
  StreamSocket socket("127.0.0.1", port);
  int peer = -1;
  size_t written = 0, drained = 0;
  int can_accept = 0;
  std::vector<char> chunk(1 << 16, 'x');
  RunLoop& loop = RunLoop::Current();
  socket.SetCallback(27, 29, [&](S side, StreamSocket::Event event) {
    if (event == StreamSocket::kOpenCompleted && side == S::kWrite) {
      peer = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    } else if (event == StreamSocket::kCanAcceptBytes) {
      ++can_accept;
      if (can_accept > 1) {
        loop.Stop();
        return;
      }
      for (;;) {
        ssize_t n = socket.Write(chunk.data(), chunk.size());
        if (n <= 0) break;
        written += n;
      }
      // Drain from another timer so the writer sees room again.
      loop.AddTimer(0.05, 0, [&] {
        char buf[1 << 16];
        ssize_t n;
        while ((n = read(peer, buf, sizeof buf)) > 0) drained += n;
      });
    }
  });
  ASSERT_TRUE(socket.Open());
  loop.RunFor(5);
  EXPECT_EQ(can_accept, 2);
  EXPECT_GT(written, chunk.size());
  EXPECT_GT(drained, 0u);
  socket.Close();
  close(peer);
  close(lfd);
}
