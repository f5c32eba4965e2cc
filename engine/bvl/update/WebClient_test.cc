/*
 * Drives WebClient against local scripted servers and checks what reaches the data callback, what
 * the server recorded and which error text SendRequest raises. Each client is built with WithURL,
 * given its data with SetData and, where needed, a speed limit or a cancel flag, then sent once.
 * Bytes flow through the callback into the context pointer handed to WithURL, a string or a byte
 * counter.
 */
#include "bvl/update/WebClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "tests/TestServer.h"

namespace bvl::update {
namespace {

using testing::ScriptedResponse;
using testing::SilentServer;
using testing::TestServer;

size_t Collect(WebClient&, const char* data, size_t length, void* context) {
  static_cast<std::string*>(context)->append(data, length);
  return length;
}

// An empty result means SendRequest did not throw; an exception that is not a CXX::SystemError
// passes through and fails the test.
std::string SendError(WebClient& client) {
  try {
    client.SendRequest();
  } catch (const CXX::SystemError& e) {
    return e.what();
  }
  return "";
}

TEST(WebClient, PostsTheBodyAndStreamsTheAnswer) {
  TestServer server({ScriptedResponse{"hello, world", 200, 3, 0, "type=black&date=0"}});
  std::string received;
  auto client = CXX::Ref<WebClient>::Adopt(WebClient::WithURL(server.URL().c_str(), 10, &Collect, &received));
  char body[] = "type=black&date=0";
  client->SetData(body, strlen(body));
  // The client copied the bytes: the caller's buffer may change.
  memset(body, 'x', strlen(body));
  client->SendRequest();
  EXPECT_EQ(received, "hello, world");
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].ok);
  EXPECT_EQ(requests[0].userAgent, "Brevak Library v3/");
  EXPECT_EQ(requests[0].contentType, "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[0].path, "/update/bvl.php");
}

TEST(WebClient, StatusOtherThan200FailsAfterTheBody) {
  TestServer server({ScriptedResponse{"not here", 404}, ScriptedResponse{"", 500}});
  std::string received;
  auto client = CXX::Ref<WebClient>::Adopt(WebClient::WithURL(server.URL().c_str(), 10, &Collect, &received));
  // 17 is the length without the terminating null: 10 for type=black, 1 for the ampersand, 6 for
  // date=0.
  client->SetData("type=black&date=0", 17);
  EXPECT_EQ(SendError(*client), "unexpected http status (not 200 OK).");
  // The 404 body still reaches the callback, because the status is judged only after the transfer.
  EXPECT_EQ(received, "not here");
  auto second = CXX::Ref<WebClient>::Adopt(WebClient::WithURL(server.URL().c_str(), 10, &Collect, &received));
  second->SetData(nullptr, 0);  // a GET: the scripted server refuses it
  EXPECT_EQ(SendError(*second), "unexpected http status (not 200 OK).");
}

TEST(WebClient, WithoutCallbackAnyBodyIsAWriteError) {
  // One byte is enough to fail without a callback; the empty second answer has nothing to deliver,
  // so that request succeeds.
  TestServer server({ScriptedResponse{"x"}, ScriptedResponse{""}});
  auto client = CXX::Ref<WebClient>::Adopt(WebClient::WithURL(server.URL().c_str(), 10, nullptr, nullptr));
  client->SetData("type=black&date=0", 17);
  EXPECT_EQ(SendError(*client), curl_easy_strerror(CURLE_WRITE_ERROR));
  auto empty = CXX::Ref<WebClient>::Adopt(WebClient::WithURL(server.URL().c_str(), 10, nullptr, nullptr));
  empty->SetData("type=black&date=0", 17);
  EXPECT_EQ(SendError(*empty), "");
}

TEST(WebClient, ArgumentAndTransportErrors) {
  try {
    WebClient::WithURL(nullptr, 10, nullptr, nullptr);
    ADD_FAILURE();
  } catch (const CXX::RuntimeError& e) {
    EXPECT_STREQ(e.what(), "Invalid parameter not satisfying: url");
  }
  int port;
  {
    // The inner block destroys the server but keeps its port number, so the later connection finds
    // no listener and is refused.
    TestServer server(std::vector<ScriptedResponse>{});
    port = server.Port();
  }
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/update/bvl.php";
  auto client = CXX::Ref<WebClient>::Adopt(WebClient::WithURL(url.c_str(), 10, nullptr, nullptr));
  client->SetData("type=black&date=0", 17);
  EXPECT_EQ(SendError(*client), curl_easy_strerror(CURLE_COULDNT_CONNECT));
}

// Counts the bytes received and flags the first one.
struct Drip {
  std::atomic<size_t> received{0};
};
size_t CountBytes(WebClient&, const char*, size_t length, void* context) {
  static_cast<Drip*>(context)->received += length;
  return length;
}

// A connected transfer that receives less than the low-speed limit for the
// limit's time ends with a timeout, also before any answer arrived.
TEST(WebClient, SilentOrDrippingServerEndsAtTheLowSpeedLimit) {
  SilentServer silent;
  // One byte every 30 s is about 0.03 bytes per second, and all 64 would take over 31 minutes, so
  // the body cannot complete before the limit strikes.
  TestServer dripping({ScriptedResponse{std::string(64, 'x'), 200, 1, 30}});
  for (const std::string& url : {silent.URL(), dripping.URL()}) {
    SCOPED_TRACE(url);
    Drip drip;
    auto client = CXX::Ref<WebClient>::Adopt(WebClient::WithURL(url.c_str(), 10, &CountBytes, &drip));
    client->SetData("type=black&date=0", 17);
    client->SetLowSpeedLimit(1, 2);
    EXPECT_EQ(SendError(*client), curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));
  }
}

// The cancel flag ends the transfer from another thread whatever it is
// doing: waiting for an answer, or between the pieces of a slow one.
TEST(WebClient, CancelFlagEndsAStalledTransfer) {
  SilentServer silent;
  TestServer dripping({ScriptedResponse{std::string(64, 'x'), 200, 1, 30}});
  struct Case {
    std::string url;
    // Selects the sign that the transfer is under way: the silent server sends no byte to wait
    // for, so WaitForClient is used there instead.
    bool waitForByte;
  } cases[] = {{silent.URL(), false}, {dripping.URL(), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Drip drip;
    // Declared before the client, so it outlives the pointer the client holds; each case needs a
    // fresh one, since a flag left set would cancel the next transfer.
    std::atomic<bool> cancelled{false};
    auto client = CXX::Ref<WebClient>::Adopt(WebClient::WithURL(c.url.c_str(), 10, &CountBytes, &drip));
    client->SetData("type=black&date=0", 17);
    client->SetCancelFlag(&cancelled);
    // Frees the canceller from its polling loop if the transfer ends without a byte; otherwise
    // join would wait forever.
    std::atomic<bool> done{false};
    std::chrono::steady_clock::time_point cancelledAt;
    std::thread canceller([&] {
      // Cancel only once the transfer is under way.
      if (c.waitForByte) {
        while (drip.received.load() == 0 && !done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      } else {
        silent.WaitForClient();
      }
      // Taken before the flag is set, so the measured span covers the whole reaction. The plain
      // variable is read only after join, which orders the two threads.
      cancelledAt = std::chrono::steady_clock::now();
      cancelled = true;
    });
    const std::string error = SendError(*client);
    const auto ended = std::chrono::steady_clock::now();
    done = true;
    canceller.join();
    EXPECT_EQ(error, curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK));
    // A deadline far beyond any delay of a loaded machine, far below the
    // drip's 30 s between bytes.
    EXPECT_LT(ended - cancelledAt, std::chrono::seconds(20));
  }
}

}  // namespace
}  // namespace bvl::update
