// List updates over https: the updater against the update server behind
// TLS, trusting the server's certificate authority the way the product does
// on a real machine, through the system's trust store. Runs in the sandbox,
// whose throw-away overlay takes the test authority into the store.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bvl/TestLists.h"
#include "jni/BVURLList.h"
#include "jni/BVUpdater.h"

namespace {

using bvl::testing::Cat;
using bvl::testing::ReadBytes;
using bvl::testing::ScratchDir;
using bvl::testing::TestDomain;
using bvl::testing::WriteList;

// Dates for WriteList, in seconds counted from 1970. The local list gets 100 and the server's list
// 200, so the server's is the newer one.
constexpr double kOldDate = 100, kNewDate = 200;
// Seconds from 1970 to the start of 2001, the offset between the dates given to WriteList and
// those BVURLListGetDate returns.
constexpr int64_t kSecondsTo2001 = 978307200;
constexpr const char* kSystemAuthorities = "/usr/local/share/ca-certificates";

// ASSERT_EQ can only stand in a function returning void. When a command fails, it leaves Shell
// alone: the failure is recorded with the command's text, and the caller goes on.
void Shell(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// A certificate authority and a server certificate for 127.0.0.1 signed by
// it, made in dir under the prefix name.
void MakeAuthority(const std::string& dir, const std::string& name) {
  const std::string p = dir + "/" + name;
  // The temporary stream closes at the end of this statement, so the file is complete before
  // openssl reads it. The address must be in subjectAltName because the URL names the host by IP.
  std::ofstream(p + "-ext.cnf") << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                                   "extendedKeyUsage=serverAuth\n";
  // Without -nodes openssl would ask for a passphrase to encrypt each key.
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  Shell("openssl req -x509" + ec + " -keyout " + p + "-ca.key -out " + p + "-ca.pem -days 2 -subj '/CN=" + name +
      " test authority' 2>/dev/null");
  Shell("openssl req" + ec + " -keyout " + p + "-server.key -out " + p + "-server.csr -subj /CN=127.0.0.1 2>/dev/null");
  // Signing comes last because it needs the authority's key and the server's request. The
  // extensions are passed here since they are not part of that request.
  Shell("openssl x509 -req -in " + p + "-server.csr -CA " + p + "-ca.pem -CAkey " + p + "-ca.key -set_serial 2 -days 2 -out " +
      p + "-server.pem -extfile " + p + "-ext.cnf 2>/dev/null");
}

// tools/update-server over root with a certificate; stops with the test.
class TlsServer {
 public:
  TlsServer(const std::string& root, const std::string& cert, const std::string& key, const std::string& portFile) {
    std::vector<std::string> args = {"python3", BV_UPDATE_SERVER, "--root", root, "--port", "0", "--port-file", portFile,
                                      "--tls-cert", cert, "--tls-key", key};
    // execvp wants a null-terminated array of char pointers. These point into args, which must not
    // change from here on.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      // Ends the server even if the test process dies without running the destructor.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      execvp("python3", argv.data());
      // Reached only if execvp fails. _exit keeps the child from running the exit handlers and
      // flushing the buffers it inherited from the test.
      _exit(127);
    }
    // With port 0 the number is known only once the server has written portFile, so poll for it.
    // If the child exits or 60 seconds pass first, port_ stays 0, which UpdateFrom reports.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (port_ == 0 && std::chrono::steady_clock::now() < deadline && waitpid(pid_, nullptr, WNOHANG) == 0) {
      std::ifstream in(portFile);
      if (!(in >> port_)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~TlsServer() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  // A copy would signal and wait for the same process a second time.
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  int Port() const { return port_; }
  std::string URL() const { return "https://127.0.0.1:" + std::to_string(port_) + "/update/bvl.php"; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

class UpdatesOverHttps : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here leaves out the test body, but TearDown still runs, with list_ null.
    if (!getenv("BV_SANDBOX")) GTEST_SKIP() << "changes the system's trust store: runs only in scripts/sandbox";
    // Both authorities are made the same way, but only "trusted" is copied into the system store.
    MakeAuthority(dir_.path(), "trusted");
    MakeAuthority(dir_.path(), "other");
    // The administrator's way of adding an authority to the system store.
    Shell(std::string("mkdir -p ") + kSystemAuthorities + " && cp " + dir_.File("trusted-ca.pem") + " " +
        kSystemAuthorities + "/bv-test-authority.crt && update-ca-certificates >/dev/null 2>&1");

    const std::string root = dir_.File("root");
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/black").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/white").c_str(), 0755), 0);
    // new.com is only in the server's list, so looking it up tells whether an update was applied.
    WriteList(root + "/black/list.bvlf", {TestDomain{"a.com", Cat(1)}, TestDomain{"new.com", Cat(7)}}, kBVBaseTypeBlack,
              kNewDate);

    path_ = dir_.File("black.bvlf");
    WriteList(path_, {TestDomain{"a.com", Cat(1)}}, kBVBaseTypeBlack, kOldDate);
    list_ = BVURLListCreate(path_.c_str(), 0);
    ASSERT_TRUE(list_);
  }
  void TearDown() override {
    if (list_) BVURLListDestroy(list_);
  }

  // Runs the updater against a server holding the certificate of name.
  bool UpdateFrom(const std::string& name) {
    // The server lives until this function returns, so it is up for the whole update. Each name
    // has its own port file.
    TlsServer server(dir_.File("root"), dir_.File(name + "-server.pem"), dir_.File(name + "-server.key"),
                     dir_.File(name + ".port"));
    // EXPECT_NE, because ASSERT_NE cannot be used in a function that returns bool.
    EXPECT_NE(server.Port(), 0) << "the update server did not start";
    BVUpdaterRef updater = BVUpdaterCreate(list_);
    const bool ok = BVUpdaterRun(updater, server.URL().c_str(), 0, nullptr, nullptr);
    BVUpdaterDestroy(updater);
    return ok;
  }
  // Back to the scale of kOldDate: for a list dated 100, BVURLListGetDate gives -978307100, and
  // the sum is 100.
  int64_t ListDate() const { return BVURLListGetDate(list_) + kSecondsTo2001; }

  ScratchDir dir_;
  std::string path_;
  BVURLListRef list_ = nullptr;
};

TEST_F(UpdatesOverHttps, ServerOfAnotherAuthorityIsRefusedAndTheListStays) {
  const std::string before = ReadBytes(path_);
  EXPECT_FALSE(UpdateFrom("other"));
  EXPECT_EQ(ListDate(), int64_t(kOldDate));
  // A refused update must leave the file byte for byte as it was, as well as the loaded list.
  EXPECT_EQ(ReadBytes(path_), before);
  EXPECT_EQ(BVURLListCheckURL(list_, "http://new.com/"), 0);
}

TEST_F(UpdatesOverHttps, TrustedServerBringsTheNewList) {
  EXPECT_TRUE(UpdateFrom("trusted"));
  EXPECT_EQ(ListDate(), int64_t(kNewDate));
  // The low bits carry the category: Cat(7) for new.com gives 0x4007, Cat(1) for a.com gives
  // 0x4001. list_ is not reopened, so the update must reach the list already loaded.
  EXPECT_EQ(BVURLListCheckURL(list_, "http://new.com/"), 0x4000 | 7);
  EXPECT_EQ(BVURLListCheckURL(list_, "http://a.com/"), 0x4000 | 1);
}

}  // namespace
