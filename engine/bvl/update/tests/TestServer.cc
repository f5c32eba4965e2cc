/*
 * Runs an update server script under Python as a child process, and also offers a bare listening
 * socket that gives no answer. Both TestServer constructors make a temporary folder, then Start
 * launches the child and polls a port file in that folder until the child's port appears in it.
 * With scripted responses the folder also carries the script to the child and the request log
 * back, and Requests reads that log afresh on each call. The destructor ends the child before it
 * removes the folder.
 */
#include "TestServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace bvl::update::testing {

namespace {

std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The value of "key": in one flat JSON line written by the server (strings
// and booleans only).
std::string Field(const std::string& line, const std::string& key) {
  // The tag holds the colon and one space, so only that exact spacing matches. In {"ok": true,
  // "path": "/x"} the key ok gives true and path gives /x; a missing key gives an empty string.
  std::string tag = "\"" + key + "\": ";
  size_t at = line.find(tag);
  if (at == std::string::npos) return "";
  at += tag.size();
  if (line[at] != '"') {
    size_t end = line.find_first_of(",}", at);
    return line.substr(at, end - at);
  }
  std::string out;
  for (size_t i = at + 1; i < line.size() && line[i] != '"'; ++i) {
    // An escaped quote must not end the value, so the backslash is dropped and the character after
    // it is taken as it is.
    if (line[i] == '\\' && i + 1 < line.size()) ++i;
    out += line[i];
  }
  return out;
}

}  // namespace

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // The byte is unsigned so that values from 0x80 up still give an index from 0 to 15: 0xAF
  // becomes "af".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TestServer::TestServer(const std::vector<ScriptedResponse>& responses, int port) {
  char tmpl[] = "/tmp/bvl-server-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
  dir_ = tmpl;
  std::ostringstream script;
  script << "{\"log\": " << Quote(dir_ + "/log") << ", \"responses\": [";
  for (size_t i = 0; i < responses.size(); ++i) {
    const ScriptedResponse& r = responses[i];
    // The body travels as hex because patch data may hold quotes, newlines or zero bytes that
    // would break the JSON text.
    script << (i ? ", " : "") << "{\"status\": " << r.status << ", \"body\": \"" << Hex(r.body)
           << "\", \"chunk\": " << r.chunk << ", \"delay\": " << r.delay;
    if (!r.expect.empty()) script << ", \"expect\": " << Quote(r.expect);
    script << "}";
  }
  script << "]}";
  // The temporary stream is closed at the end of this statement, so the script is complete on disk
  // before the child starts.
  std::ofstream(dir_ + "/script.json") << script.str();
  Start({"--script", dir_ + "/script.json"}, port);
}

TestServer::TestServer(const ServeRoot& serve) {
  char tmpl[] = "/tmp/bvl-server-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
  dir_ = tmpl;
  Start({"--root", serve.root}, 0);
}

void TestServer::Start(const std::vector<std::string>& modeArgs, int port) {
  const std::string portFile = dir_ + "/port";
  std::vector<std::string> args = {"python3", BV_UPDATE_SERVER, "--port", std::to_string(port), "--port-file", portFile};
  args.insert(args.end(), modeArgs.begin(), modeArgs.end());
  std::vector<char*> argv;
  // The pointers refer to the strings in args, so args must be complete by now and stay unchanged
  // until the exec.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    // A test that crashes must not leave its server behind: the server
    // would hold the test's output open and keep the test runner waiting.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    execvp("python3", argv.data());
    // Reached only when the exec failed. _exit skips the exit handlers and stream buffers that the
    // child copied from the test process.
    _exit(127);
  }
  // Up to 500 tries 10 ms apart give the child about five seconds. A port file that is missing or
  // still empty leaves port_ at 0, and the loop goes on.
  for (int i = 0; i < 500 && port_ == 0; ++i) {
    std::ifstream in(portFile);
    if (in >> port_) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (port_ == 0) throw std::runtime_error("update server did not start");
}

TestServer::~TestServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // Waiting reaps the child and makes sure it no longer writes into the folder when that is
    // removed.
    waitpid(pid_, nullptr, 0);
  }
  std::string cmd = "rm -rf '" + dir_ + "'";
  if (system(cmd.c_str()) != 0) {
  }
}

std::string TestServer::URL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/update/bvl.php"; }

std::vector<LoggedRequest> TestServer::Requests() const {
  std::vector<LoggedRequest> out;
  std::ifstream in(dir_ + "/log");
  std::string line;
  while (std::getline(in, line)) {
    LoggedRequest r;
    r.path = Field(line, "path");
    r.contentType = Field(line, "content_type");
    r.userAgent = Field(line, "user_agent");
    r.body = Field(line, "body");
    r.ok = Field(line, "ok") == "true";
    out.push_back(r);
  }
  return out;
}

SilentServer::SilentServer() {
  // Close-on-exec keeps a server started later by fork and exec from inheriting this listener. The
  // address below leaves the port at 0, so the system picks one and getsockname reads it back.
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 4) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
    if (fd_ >= 0) close(fd_);
    throw std::runtime_error("silent server cannot listen");
  }
  port_ = ntohs(a.sin_port);
}

SilentServer::~SilentServer() { close(fd_); }

std::string SilentServer::URL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/update/bvl.php"; }

bool SilentServer::WaitForClient() const {
  pollfd p{fd_, POLLIN, 0};
  // A connection waiting to be accepted makes the listening socket readable. The result is false
  // on an error or after 60 seconds.
  return poll(&p, 1, 60000) == 1;
}

}  // namespace bvl::update::testing
