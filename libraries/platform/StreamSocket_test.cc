/*
 * Checks the socket-table lookups and the event stream of StreamSocket against real loopback
 * connections. The owner tests compare the kernel's tables with listeners run under known users;
 * those that need the fixed port or several owners work in private network namespaces and are
 * skipped without root. The stream tests connect to a listener in the same process, act as the
 * peer from inside the callback, and compare the recorded events with the expected sequence. They
 * share the thread's run loop, so their time limits are upper bounds that end early once nothing
 * is scheduled or Stop() is called.
 */
#include "platform/StreamSocket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/RunLoop.h"
#include "platform/testing/PrivateNetwork.h"

using platform::RunLoop;
using platform::StreamSocket;

namespace {

// A listening socket on address with an ephemeral port.
std::pair<int, uint16_t> Listen(const char* address) {
  // sin_port stays 0, so bind() picks a free port. A failure gives {-1, 0}, with the socket
  // already closed.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  inet_pton(AF_INET, address, &sa.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return {-1, 0};
  }
  socklen_t len = sizeof sa;
  // Overwrites sa with the bound address, which now holds the port the kernel chose.
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  return {fd, ntohs(sa.sin_port)};
}

// One callback call. The defaulted comparison lets a whole vector of them be checked at once.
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
  // Succeeds without an accept(): the kernel completes the handshake and keeps the connection in
  // the listener's queue.
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  sockaddr_in local{};
  socklen_t len = sizeof local;
  getsockname(client, reinterpret_cast<sockaddr*>(&local), &len);
  // The client's own address and port do match this query, so only the check for the listening
  // state can turn it down.
  EXPECT_EQ(platform::ListeningSocketOwner("127.0.0.1", ntohs(local.sin_port)), std::nullopt);
  EXPECT_EQ(platform::ListeningSocketOwner("127.0.0.1", lport), getuid());
  close(client);
  close(lfd);
}

// A forked child gives up root and listens, then sends its port through one pipe. The other pipe
// keeps it alive until the parent has looked up the owner.
TEST(ListeningSocketOwnerTest, ReportsAnUnprivilegedOwner) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first, since after setuid() the process may no longer change it.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
    auto [fd, port] = Listen("127.0.0.1");
    if (write(ready[1], &port, sizeof port) != sizeof port) _exit(1);
    // Blocks until the parent writes; returning earlier would close the listener before the
    // lookup.
    char c;
    (void)!read(done[0], &c, 1);
    close(fd);
    _exit(0);
  }
  uint16_t port = 0;
  // Returns once the port arrives, which the child sends after listen(), so the listener is in the
  // table by then.
  ASSERT_EQ(read(ready[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  EXPECT_EQ(platform::ListeningSocketOwner("127.0.0.1", port), 65534u);
  ASSERT_EQ(write(done[1], "x", 1), 1);
  int status = 0;
  waitpid(child, &status, 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

namespace {

constexpr uint16_t kPort = 25681;
constexpr uid_t kNobody = 65534;

// Each case gets a network namespace of its own: the kernel's tables then
// hold only the case's sockets, and the fixed port is free.
class PrivateNetworkTest : public ::testing::Test {
 protected:
  // A skip or a fatal failure in SetUp() keeps the test body from running, so no case works in the
  // host's own namespace.
  void SetUp() override {
    if (getuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    ASSERT_TRUE(bvtesting::EnterPrivateNetwork()) << strerror(errno);
  }
};

// Connects a stream socket to 127.0.0.1:kPort and runs the loop until the
// connection is open; false when it failed.
bool ConnectToPort(StreamSocket& socket) {
  bool open = false, failed = false;
  // 27 is 1+2+8+16: open, bytes, error and end for the read side. 29 is 1+4+8+16, with can-accept
  // in place of bytes for the write side.
  socket.SetCallback(27, 29, [&](S, StreamSocket::Event event) {
    if (event == StreamSocket::kOpenCompleted) open = true;
    if (event == StreamSocket::kErrorOccurred) failed = true;
  });
  if (!socket.Open()) return false;
  // Runs the loop in slices of 0.01 s so that the flags are looked at in between; 3000 slices
  // bound the wait to about 30 s.
  for (int i = 0; i < 3000 && !open && !failed; ++i) RunLoop::Current().RunFor(0.01);
  return open;
}

}  // namespace

// The listener that would take a connection to the address is found in
// either table, in any of its forms; the most specific wins (an IPv4
// wildcard over ::); two owners at the same rank are no answer.
TEST_F(PrivateNetworkTest, ListenerOwnerInEveryForm) {
  using bvtesting::ListenerForm;
  // One set of listeners and the owner expected for query; nullopt means that no listener there
  // would take the connection.
  struct Case {
    const char* name;
    std::vector<ListenerForm> listeners;
    std::optional<uid_t> owner;
    const char* query = "127.0.0.1";
  };
  const Case cases[] = {
      {"IPv4 loopback", {{"127.0.0.1", 0}}, 0},
      {"IPv4 wildcard", {{"0.0.0.0", 0}}, 0},
      {"dual-stack wildcard", {{"::", 0}}, 0},
      {"IPv4 loopback in IPv6 form", {{"::ffff:127.0.0.1", 0}}, 0},
      {"another user's IPv4 wildcard", {{"0.0.0.0", kNobody}}, kNobody},
      {"another user's IPv6 form", {{"::ffff:127.0.0.1", kNobody}}, kNobody},
      {"IPv6 loopback takes no IPv4", {{"::1", 0}}, std::nullopt},
      {"another IPv4 address", {{"127.0.0.2", 0}}, std::nullopt},
      {"exact address beats wildcard", {{"127.0.0.1", kNobody}, {"::", 0, true}}, kNobody},
      {"exact address beats wildcard of another", {{"127.0.0.1", 0}, {"::", kNobody, true}}, 0},
      // An IPv4 connection never reaches an IPv6-only socket on ::, the one
      // kind that can be there beside another owner's IPv4 wildcard.
      {"IPv4 wildcard beats another's IPv6-only wildcard", {{"0.0.0.0", 0}, {"::", kNobody, true}}, 0},
      {"another's IPv4 wildcard beats IPv6-only wildcard", {{"0.0.0.0", kNobody}, {"::", 0, true}}, kNobody},
      {"IPv4 wildcard in IPv6 form beats another's IPv6-only wildcard",
       {{"::ffff:0.0.0.0", 0}, {"::", kNobody, true}},
       0},
      {"another's IPv4 wildcard in IPv6 form beats IPv6-only wildcard",
       {{"::", 0, true}, {"::ffff:0.0.0.0", kNobody}},
       kNobody},
      {"IPv6 loopback asked for", {{"::1", 0}}, 0, "::1"},
      {"IPv4 wildcard takes no IPv6", {{"0.0.0.0", 0}}, std::nullopt, "::1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp() runs once for the whole table, so each case enters another namespace to find kPort
    // free and no listener of the case before.
    ASSERT_TRUE(bvtesting::EnterPrivateNetwork());
    // Lives for one case, so its listeners are destroyed before the next case starts.
    std::vector<std::unique_ptr<bvtesting::ChildListener>> listeners;
    for (const ListenerForm& form : c.listeners) {
      listeners.push_back(std::make_unique<bvtesting::ChildListener>(form, kPort));
      ASSERT_TRUE(listeners.back()->ok()) << form.address;
    }
    EXPECT_EQ(platform::ListeningSocketOwner(c.query, kPort), c.owner);
  }
}

// The far end of a connection belongs to whoever's listener took it, while
// it waits to be accepted and after; a closed far end has no owner.
TEST_F(PrivateNetworkTest, PeerOwnerIsTheAcceptingListenersUser) {
  using bvtesting::ListenerForm;
  for (ListenerForm form : {ListenerForm{"127.0.0.1", 0}, ListenerForm{"::", kNobody},
                            ListenerForm{"::ffff:127.0.0.1", 0}, ListenerForm{"0.0.0.0", kNobody}}) {
    SCOPED_TRACE(form.address);
    ASSERT_TRUE(bvtesting::EnterPrivateNetwork());
    auto listener = std::make_unique<bvtesting::ChildListener>(form, kPort);
    ASSERT_TRUE(listener->ok());
    StreamSocket socket("127.0.0.1", kPort);
    EXPECT_EQ(socket.PeerOwner(), std::nullopt);  // not connected yet
    ASSERT_TRUE(ConnectToPort(socket));
    // Nobody has accepted yet, but the kernel already lists the far end under the listener's user.
    EXPECT_EQ(socket.PeerOwner(), form.uid);
    ASSERT_TRUE(listener->AcceptAndStopListening());
    // The listener is gone now, so this answer can come only from the entry of the connection
    // itself.
    EXPECT_EQ(socket.PeerOwner(), form.uid);
    listener.reset();  // the child ends: its end of the connection closes
    // The loop has not run since, so the socket still counts as connected; the answer comes from
    // the table, where the far end is no longer in an established state.
    EXPECT_EQ(socket.PeerOwner(), std::nullopt);
  }
}

// Another user accepts, closes its listener and lets root's come up: the
// listener now looks right, the connection's far end does not.
TEST_F(PrivateNetworkTest, PeerOwnerSeesThroughASwappedListener) {
  bvtesting::ChildListener impostor({"127.0.0.1", kNobody}, kPort);
  ASSERT_TRUE(impostor.ok());
  StreamSocket socket("127.0.0.1", kPort);
  ASSERT_TRUE(ConnectToPort(socket));
  ASSERT_TRUE(impostor.AcceptAndStopListening());
  // Opened by the test process in the same namespace; the port can be taken because the first
  // listener has been closed.
  int root_listener = bvtesting::ListenOn({"0.0.0.0", 0}, kPort);
  ASSERT_GE(root_listener, 0);
  // The two lookups read the same tables but pick different states: this one the listening entry,
  // PeerOwner() the entry of the established connection. That is why they name different users
  // here.
  EXPECT_EQ(platform::ListeningSocketOwner("127.0.0.1", kPort), 0u);
  EXPECT_EQ(socket.PeerOwner(), kNobody);
  socket.Close();
  close(root_listener);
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
      // The write side's open event comes after the connection is made, so there is one to accept.
      peer = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
      ASSERT_EQ(write(peer, "hello", 5), 5);
      // Writing works inside the open event because the socket is marked connected before its
      // callbacks run.
      ASSERT_EQ(socket.Write("ping", 4), 4);
    } else if (event == StreamSocket::kHasBytesAvailable) {
      char buf[2];  // small reads: the rest is reported again
      ssize_t n = socket.Read(buf, sizeof buf);
      ASSERT_GT(n, 0);
      received.append(buf, n);
      // Closes just the sending direction: the socket sees the end, while peer can still read
      // "ping" later.
      if (received == "hello") shutdown(peer, SHUT_WR);
    } else if (event == StreamSocket::kEndEncountered) {
      // Removes the last source, so RunFor() returns at once instead of using up its 5 seconds.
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
  // "hello" read 2 bytes at a time takes three events: "he", "ll" and "o".
  for (int i = 0; i < 3; ++i) expected.push_back({S::kRead, StreamSocket::kHasBytesAvailable});
  expected.push_back({S::kRead, StreamSocket::kEndEncountered});
  EXPECT_EQ(events, expected);
  char got[8] = {};
  // The bytes waited in the peer's receive buffer; got is zeroed, so the 4 bytes form a terminated
  // string.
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
  // True although the connection is refused: Open() fails only when no attempt can be made.
  ASSERT_TRUE(socket.Open());
  RunLoop::Current().RunFor(2);
  // Exactly one pair, read side first: a failure is posted once per Open(), and the posted block
  // also removes the source, which ends RunFor() early.
  EXPECT_EQ(events, (std::vector<Recorded>{{S::kRead, StreamSocket::kErrorOccurred},
                                           {S::kWrite, StreamSocket::kErrorOccurred}}));
  socket.Close();
  EXPECT_FALSE(StreamSocket("no such host.invalid", port).Open());
  // Port 0 is turned down before any name lookup.
  EXPECT_FALSE(StreamSocket("127.0.0.1", 0).Open());
}

TEST(StreamSocketTest, ClosingInsideACallbackStopsFurtherEvents) {
  auto [lfd, port] = Listen("127.0.0.1");
  // On the heap because the callback deletes it.
  auto* socket = new StreamSocket("127.0.0.1", port);
  int calls = 0;
  socket->SetCallback(27, 29, [&](S, StreamSocket::Event) {
    ++calls;
    // Destroys the stored callback while it runs; the captures survive because Deliver() calls a
    // copy.
    delete socket;  // the first event destroys it
  });
  ASSERT_TRUE(socket->Open());
  RunLoop::Current().RunFor(1);
  // Without the check of alive_ after each callback, the write side's open and can-accept events
  // would follow on a destroyed object.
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
      // Non-blocking, so the draining loop below ends when the peer's buffer is empty instead of
      // hanging in read().
      peer = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    } else if (event == StreamSocket::kCanAcceptBytes) {
      ++can_accept;
      // The second event is the one under test: it can come only after the socket was full and has
      // been drained.
      if (can_accept > 1) {
        loop.Stop();
        return;
      }
      for (;;) {
        ssize_t n = socket.Write(chunk.data(), chunk.size());
        // 0 means the socket is full, and that Write() has armed the writable watch; without
        // filling it no second event would come.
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
  // One after opening and one after draining. Repeats for a socket that merely stays writable
  // would make the count higher.
  EXPECT_EQ(can_accept, 2);
  // More than one chunk of 65536 bytes went out, so the writer did go on past its first call.
  EXPECT_GT(written, chunk.size());
  EXPECT_GT(drained, 0u);
  socket.Close();
  close(peer);
  close(lfd);
}
