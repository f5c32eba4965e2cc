#pragma once
// A scripted update server for tests: tools/update-server in script mode,
// started as a child process on 127.0.0.1 with a free port.

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace bvl::update::testing {

struct ScriptedResponse {
  ScriptedResponse(std::string b, int s = 200, size_t c = 0, double d = 0, std::string e = "")
      : body(std::move(b)), status(s), chunk(c), delay(d), expect(std::move(e)) {}
  std::string body;
  int status = 200;
  size_t chunk = 0;     // > 0: send the body in pieces of this size
  double delay = 0;     // seconds between pieces
  std::string expect;   // the request body the server must see ("" = any)
};

struct LoggedRequest {
  std::string path, contentType, userAgent, body;
  bool ok = false;
};

class TestServer {
 public:
  // Starts the server with these responses, one per request; waits until
  // it listens.
  explicit TestServer(const std::vector<ScriptedResponse>& responses, int port = 0);
  // Starts the server in serve mode over root (root/black, root/white with
  // patch files and list.bvlf); Requests() stays empty.
  struct ServeRoot {
    std::string root;
  };
  explicit TestServer(const ServeRoot& serve);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::string URL() const;
  int Port() const { return port_; }
  // The requests seen so far, in order.
  std::vector<LoggedRequest> Requests() const;

 private:
  void Start(const std::vector<std::string>& modeArgs, int port);

  std::string dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// A listener on 127.0.0.1 that never accepts: the kernel completes a
// client's connection and takes its request, and no answer ever comes.
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  std::string URL() const;
  // Waits, up to a generous deadline, until a client has connected.
  bool WaitForClient() const;

 private:
  int fd_ = -1;
  int port_ = 0;
};

std::string Hex(const std::string& bytes);

}  // namespace bvl::update::testing
