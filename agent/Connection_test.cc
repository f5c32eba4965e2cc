// The connection against a real listener on the agent port (this process,
// as the super-user, in a network namespace of its own): dispatch order,
// replies, framing errors, whose connection is trusted.

#include "agent/Connection.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "agent/Message.h"
#include "agent/RingBuffer.h"
#include "agent/macos/CFStreamConnection.h"
#include "agent/tests/ServicePeer.h"
#include "platform/RunLoop.h"
#include "platform/testing/PrivateNetwork.h"

namespace conntest {

// Records what it is told; answers kind 5 with a kind-9 message; throws on
// kind 13.
class Recorder : public Brevak::Connection::Handler {
  CXX_DECLARE_CLASS(Recorder, Brevak::Connection::Handler);

 public:
  void ConnectionChanged(Brevak::Connection*, bool connected) override {
    events.push_back(connected ? "up" : "down");
  }
  void HandleKind258(Brevak::Connection*, Brevak::Message* m) override {
    events.push_back("258:" + std::to_string(m->Code()));
  }
  Brevak::Message* HandleMessage(Brevak::Connection*, Brevak::Message* m) override {
    std::string e = "msg:" + std::to_string(m->Kind());
    if (peer >= 0) {
      // Whether the reply to an earlier message is already on its way.
      pollfd p{peer, POLLIN, 0};
      if (poll(&p, 1, 0) == 1) e += "(reply waiting)";
    }
    events.push_back(e);
    if (m->Kind() == 13) throw CXX::RuntimeError("handler failed");
    if (m->Kind() == 5) return Brevak::Message::WithKind(9, 0, 0, nullptr);
    return nullptr;
  }
  void HandleKind257(Brevak::Connection*, Brevak::Message*) override { events.push_back("257"); }
  void HandleRequest(Brevak::Connection*, Brevak::Message* m) override {
    events.push_back("req:" + std::to_string(m->Kind()) + "/" + std::to_string(m->Code()));
  }
  std::vector<std::string> events;
  int peer = -1;
};

}  // namespace conntest

CXX_DEFINE_CLASS(conntest, Recorder, Brevak::Connection::Handler);

namespace {

using bvtest::Frame;

template <class F>
bool RunUntil(F done, double seconds = 3) {
  for (double t = 0; t < seconds && !done(); t += 0.01) platform::RunLoop::Current().RunFor(0.01);
  return done();
}

}  // namespace

TEST(ConnectionTest, CreationNeedsHostAndPort) {
  auto handler = CXX::Ref<conntest::Recorder>::Adopt(CXX::Create<conntest::Recorder>());
  for (auto [host, port] : {std::pair<const char*, uint16_t>{"127.0.0.1", 0}, {nullptr, 25681}}) {
    try {
      Brevak::macos::CFStreamConnection::WithHost(host, port, handler.get());
      ADD_FAILURE() << "no error";
    } catch (const CXX::RuntimeError& e) {
      EXPECT_STREQ(e.what(), "Invalid parameter not satisfying: hostname && port");
    }
  }
  EXPECT_EQ(handler->GetRetainCount(), 1u);
}

TEST(ConnectionTest, DispatchOrderRepliesAndFramingErrors) {
  if (getuid() != 0) GTEST_SKIP() << "the peer check wants a listener of the super-user";
  ASSERT_TRUE(bvtesting::EnterPrivateNetwork());  // the agent port of our own
  int listener = bvtest::ListenOnAgentPort();
  ASSERT_GE(listener, 0) << "agent port busy";
  auto handler = CXX::Ref<conntest::Recorder>::Adopt(CXX::Create<conntest::Recorder>());
  auto connection = CXX::Ref<Brevak::macos::CFStreamConnection>::Adopt(
      Brevak::macos::CFStreamConnection::WithHost("127.0.0.1", bvtest::kAgentPort, handler.get()));
  ASSERT_TRUE(connection->Open());
  EXPECT_FALSE(connection->Open());
  ASSERT_TRUE(RunUntil([&] { return !handler->events.empty(); }));
  EXPECT_EQ(handler->events, std::vector<std::string>{"up"});
  int peer = bvtest::AcceptWithin(listener, 2);
  ASSERT_GE(peer, 0);
  handler->peer = peer;
  handler->events.clear();

  // One read: the kind test comes before the request flag; a reply goes
  // out before the next frame is dispatched.
  std::string batch = Frame(256, 258, 0x00010000, "") + Frame(256, 7, 0x00020003, "") + Frame(257, 4, 0, "") +
                      Frame(257, 2, 1, "") + Frame(5, 0, 0, "") + Frame(6, 0, 0, "");
  ASSERT_TRUE(bvtest::WriteAll(peer, batch));
  ASSERT_TRUE(RunUntil([&] { return handler->events.size() >= 6; }));
  EXPECT_EQ(handler->events, (std::vector<std::string>{"258:1", "req:7/2", "msg:4", "msg:2", "msg:5",
                                                       "msg:6(reply waiting)"}));
  auto reply = bvtest::ReadFrame(peer, 2);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->raw, Frame(9, 0, 0, ""));

  // A handler error closes without telling the handler and schedules a
  // reconnection; the rest of that read is dropped.
  handler->events.clear();
  ASSERT_TRUE(bvtest::WriteAll(peer, Frame(13, 0, 0, "") + Frame(6, 0, 0, "")));
  ASSERT_TRUE(RunUntil([&] { return !connection->IsOpen(); }));
  EXPECT_TRUE(bvtest::WaitForEnd(peer, 2));
  EXPECT_TRUE(connection->HasReconnectTimer());
  EXPECT_EQ(handler->events, std::vector<std::string>{"msg:13"});
  EXPECT_EQ(connection->InputQueue()->Size(), 0u);
  close(peer);

  // Reopen by hand (the timer would in 10 s): a bad magic does the same.
  ASSERT_TRUE(connection->Open());
  handler->events.clear();
  handler->peer = -1;
  ASSERT_TRUE(RunUntil([&] { return !handler->events.empty(); }));
  peer = bvtest::AcceptWithin(listener, 2);
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(bvtest::WriteAll(peer, Frame(2, 1, 0, "x", "spp\0")));
  ASSERT_TRUE(RunUntil([&] { return !connection->IsOpen(); }));
  EXPECT_EQ(handler->events, std::vector<std::string>{"up"});  // no "down"
  EXPECT_TRUE(connection->HasReconnectTimer());
  EXPECT_TRUE(bvtest::WaitForEnd(peer, 2));
  close(peer);

  // The service closing its end is reported as lost.
  connection->Shutdown();
  EXPECT_FALSE(connection->HasReconnectTimer());
  ASSERT_TRUE(connection->Open());
  handler->events.clear();
  ASSERT_TRUE(RunUntil([&] { return !handler->events.empty(); }));
  peer = bvtest::AcceptWithin(listener, 2);
  close(peer);
  ASSERT_TRUE(RunUntil([&] { return handler->events.size() >= 2; }));
  EXPECT_EQ(handler->events, (std::vector<std::string>{"up", "down"}));
  EXPECT_TRUE(connection->HasReconnectTimer());
  connection->Shutdown();
  close(listener);
}

// Only a connection that a listener of the super-user took is the
// service's: a dual-stack listener of root is; a connection that another
// user accepted is not, even when root's listener is up by the time the
// connection is checked.
TEST(ConnectionTest, TrustsOnlyAConnectionTheSuperUserAccepted) {
  if (getuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  auto handler = CXX::Ref<conntest::Recorder>::Adopt(CXX::Create<conntest::Recorder>());
  auto connect = [&] {
    handler->events.clear();
    auto connection = CXX::Ref<Brevak::macos::CFStreamConnection>::Adopt(
        Brevak::macos::CFStreamConnection::WithHost("127.0.0.1", bvtest::kAgentPort, handler.get()));
    EXPECT_TRUE(connection->Open());
    return connection;
  };

  ASSERT_TRUE(bvtesting::EnterPrivateNetwork());
  {
    bvtesting::ChildListener service({"::", 0}, bvtest::kAgentPort);
    ASSERT_TRUE(service.ok());
    auto connection = connect();
    ASSERT_TRUE(RunUntil([&] { return !handler->events.empty(); }, 30));
    EXPECT_EQ(handler->events, std::vector<std::string>{"up"});
    connection->Shutdown();
  }

  ASSERT_TRUE(bvtesting::EnterPrivateNetwork());
  bvtesting::ChildListener impostor({"127.0.0.1", 65534}, bvtest::kAgentPort);
  ASSERT_TRUE(impostor.ok());
  auto connection = connect();
  ASSERT_TRUE(impostor.AcceptAndStopListening());
  int listener = bvtesting::ListenOn({"0.0.0.0", 0}, bvtest::kAgentPort);
  ASSERT_GE(listener, 0);
  ASSERT_TRUE(RunUntil([&] { return !handler->events.empty(); }, 30));
  EXPECT_EQ(handler->events, std::vector<std::string>{"down"});
  EXPECT_FALSE(connection->IsOpen());
  EXPECT_TRUE(connection->HasReconnectTimer());
  connection->Shutdown();
  close(listener);
}
