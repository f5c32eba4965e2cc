// The update protocol against a real HTTP server on 127.0.0.1, and the
// response reader fed directly in pieces.

#include "bvl/update/Updater.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "bvl/TestLists.h"
#include "tests/TestPatches.h"
#include "tests/TestServer.h"

namespace bvl::update {
namespace {

using bvl::testing::Cat;
using bvl::testing::FolderEntries;
using bvl::testing::ScratchDir;
using bvl::testing::TestDomain;
using bvl::testing::WriteList;
using testing::PatchBuilder;
using testing::PatchResponse;
using testing::ScriptedResponse;
using testing::SilentServer;
using testing::TestServer;
using testing::WholeResponse;

// Gives each test a scratch folder holding one black list, list.bvlf, dated 100 seconds, with
// a.com in category 1 and b.com in category 2, and an updater bound to that list. The request date
// 100000000 expected in many scripts is this list date in microseconds.
class UpdaterTest : public ::testing::Test {
 protected:
  // Tests that run a table of cases call this again for each case. It writes the list anew and
  // replaces both list and updater, so that a patch installed by one case does not change the
  // request date or the lookups of the next.
  void SetUp() override {
    path_ = dir_.File("list.bvlf");
    WriteList(path_, {TestDomain{"a.com", Cat(1)}, TestDomain{"b.com", Cat(2)}}, kBVBaseTypeBlack, 100.0);
    list_ = CXX::Ref<URLList>::Adopt(URLList::WithPath(path_.c_str(), 0, 0));
    updater_ = CXX::Ref<Updater>::Adopt(Updater::WithURLList(*list_));
  }

  uint16_t Check(const std::string& url) { return list_->CheckURL(url.data(), url.size()); }

  // Runs against a server with these responses; returns the error text, ""
  // on success.
  std::string Run(TestServer& server) {
    try {
      updater_->Run(server.URL().c_str(), 0, nullptr, nullptr);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  // The reader alone: feeds the body in pieces of `piece` bytes (0: whole),
  // then applies like RunOnce. Returns false when the reader stopped.
  bool Feed(const std::string& body, size_t piece, bool* runAgain = nullptr) {
    // Its destructor deletes the receiver of the file bodies, on the early return too, so the
    // receiver is gone before a test looks at the folder.
    Updater::WebRequestContext context;
    context.updater = updater_.get();
    // The count of body bytes left and the buffered part of a line live in the updater, not in the
    // context. Without this reset, a response that stopped halfway would leak into the next Feed
    // on the same updater.
    updater_->BeginResponse();
    size_t step = piece ? piece : std::max<size_t>(body.size(), 1);
    for (size_t at = 0; at < body.size(); at += step) {
      size_t n = std::min(step, body.size() - at);
      // Here n is at least 1, so the 0 that Read returns to stop can never be taken for
      // acceptance.
      if (context.Read(body.data() + at, n) != n) return false;
    }
    // The receiver is chosen by the response line, so it is still null after an empty body. Feed
    // does not check that the last body was complete; it reports only whether the reader stopped.
    if (context.impl) context.impl->ApplyUpdate(*list_);
    if (runAgain) *runAgain = context.runAgain;
    return true;
  }

  ScratchDir dir_;
  std::string path_;
  CXX::Ref<URLList> list_;
  CXX::Ref<Updater> updater_;
};

// A black-list patch dated 200 seconds that lists c.com in category 3.
std::string Patch1() { return PatchBuilder(1, 200000000).Domain("c.com").DomainOp(1, 3).End().Bytes(); }
std::string Patch2() {
  return PatchBuilder(1, 300000000).Domain("a.com").DomainOp(2, 11).End().Domain("b.com").DomainOp(3).End().Bytes();
}

TEST_F(UpdaterTest, PatchModeInOnePieceAndInOneBytePieces) {
  struct Case {
    const char* name;
    std::string body;
    size_t chunk;
    double date;
    uint16_t a, b, c;
  } cases[] = {
      {"empty body", "", 0, 100.0, Listed(1), Listed(2), 0},
      {"no files", "bvlp 1 0\n", 0, 100.0, Listed(1), Listed(2), 0},
      {"one file", PatchResponse({Patch1()}), 0, 200.0, Listed(1), Listed(2), Listed(3)},
      {"two files", PatchResponse({Patch1(), Patch2()}), 0, 300.0, Listed(11), 0, Listed(3)},
      {"two files, 1-byte pieces", PatchResponse({Patch1(), Patch2()}), 1, 300.0, Listed(11), 0, Listed(3)},
      {"fewer files than announced", PatchResponse({Patch1()}, 2), 1, 200.0, Listed(1), Listed(2), Listed(3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // The last field is the request body the server expects; the ok flag checked below reports
    // whether it matched. A chunk of 1 sends the response byte by byte, so that text lines and
    // patch bodies alike arrive split.
    TestServer server({ScriptedResponse{c.body, 200, c.chunk, c.chunk ? 0.001 : 0, "type=black&date=100000000"}});
    EXPECT_EQ(Run(server), "");
    // Patch mode never asks a second time, even when fewer files came than the response line
    // announced.
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_TRUE(server.Requests()[0].ok);
    // The list takes the date of the last patch applied: 200 after Patch1 alone, 300 after both,
    // and still 100 when no file came.
    EXPECT_DOUBLE_EQ(list_->Date(), c.date);
    EXPECT_EQ(Check("http://a.com/"), c.a);
    EXPECT_EQ(Check("http://b.com/"), c.b);
    EXPECT_EQ(Check("http://c.com/"), c.c);
    EXPECT_EQ(FolderEntries(dir_.path()), std::vector<std::string>{"list.bvlf"});
  }
}

TEST_F(UpdaterTest, RefusedAnswersChangeNothing) {
  // This patch is valid by itself, so the cases that carry it whole fail for another reason: the
  // status, the announced count, a stray line feed, or the same date coming twice. In each of them
  // c.com must stay unlisted although a good patch was received.
  const std::string p = Patch1();
  struct Case {
    const char* name;
    ScriptedResponse response;
    std::string error;
  } cases[] = {
      {"status 500", {PatchResponse({p}), 500}, "unexpected http status (not 200 OK)."},
      {"version 2", {"bvlp 2 1\npatch 1 61\n"}, curl_easy_strerror(CURLE_WRITE_ERROR)},
      {"count 257", {"bvlp 1 257\n"}, curl_easy_strerror(CURLE_WRITE_ERROR)},
      {"more files than announced", {PatchResponse({p, Patch2()}, 1)}, curl_easy_strerror(CURLE_WRITE_ERROR)},
      {"trailing line feed", {PatchResponse({p}) + "\n"}, curl_easy_strerror(CURLE_WRITE_ERROR)},
      {"size 0", {"bvlp 1 1\npatch 1 0\n"}, curl_easy_strerror(CURLE_WRITE_ERROR)},
      {"date 0", {"bvlp 1 1\npatch 0 61\n"}, curl_easy_strerror(CURLE_WRITE_ERROR)},
      {"not a response line", {"hello there\n"}, curl_easy_strerror(CURLE_WRITE_ERROR)},
      {"patch refused", {PatchResponse({p, p})}, "Out of order patch files detected"},
      {"patch cut short", {"bvlp 1 1\npatch 1 40\n" + p.substr(0, 40)}, "read error"},
      {"split line too long", {"bvlp 1 1" + std::string(130, ' ') + "\n", 200, 1, 0.001}, curl_easy_strerror(CURLE_WRITE_ERROR)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    TestServer server({c.response});
    std::string error = Run(server);
    // Here "read error" is only a marker: the exact text for a patch cut to 40 bytes is left open,
    // and any error will do. The other cases compare the full text; libcurl's write error is what
    // a reader that stopped the transfer looks like from outside.
    if (c.error == "read error") {
      EXPECT_NE(error, "");
    } else {
      EXPECT_EQ(error, c.error);
    }
    EXPECT_DOUBLE_EQ(list_->Date(), 100.0);
    EXPECT_EQ(Check("http://c.com/"), 0);
    EXPECT_EQ(FolderEntries(dir_.path()), std::vector<std::string>{"list.bvlf"});
  }
}

TEST_F(UpdaterTest, WholeFileThenAskAgainWithTheNewDate) {
  std::string v2 = dir_.File("v2.src");
  WriteList(v2, {TestDomain{"z.com", Cat(26)}}, kBVBaseTypeBlack, 500.0);
  std::string whole = bvl::testing::ReadBytes(v2);
  // The source list was written to the scratch folder only to get its bytes. It must go before the
  // run, or the folder check at the end would find it beside list.bvlf.
  unlink(v2.c_str());
  for (size_t chunk : {size_t(0), size_t(1)}) {
    SCOPED_TRACE(chunk);
    SetUp();
    // The second script expects date 500000000, the date of the list just swapped in. The updater
    // must therefore read the date again for its second request instead of reusing the first one.
    TestServer server({ScriptedResponse{WholeResponse(whole), 200, chunk, 0, "type=black&date=100000000"},
                       ScriptedResponse{PatchResponse({PatchBuilder(1, 600000000).Domain("y.com").DomainOp(1, 25).End().Bytes()}),
                                        200, 0, 0, "type=black&date=500000000"}});
    EXPECT_EQ(Run(server), "");
    // An assertion rather than an expectation, because the lines below index the second request.
    ASSERT_EQ(server.Requests().size(), 2u);
    EXPECT_TRUE(server.Requests()[0].ok);
    EXPECT_TRUE(server.Requests()[1].ok) << server.Requests()[1].body;
    // The whole list brought 500 and the patch from the second answer 600. That a.com is gone
    // while z.com and y.com are listed shows that the file replaced the old content and the patch
    // was then applied on top.
    EXPECT_DOUBLE_EQ(list_->Date(), 600.0);
    EXPECT_EQ(Check("http://a.com/"), 0);
    EXPECT_EQ(Check("http://z.com/"), Listed(26));
    EXPECT_EQ(Check("http://y.com/"), Listed(25));
    EXPECT_EQ(FolderEntries(dir_.path()), std::vector<std::string>{"list.bvlf"});
  }
}

TEST_F(UpdaterTest, WholeFileThatIsNotAGoodListNeverReplacesTheList) {
  std::string other = dir_.File("white.src");
  WriteList(other, {TestDomain{"z.com", Cat(26)}}, kBVBaseTypeWhite, 500.0);
  std::string white = bvl::testing::ReadBytes(other);
  WriteList(other, {TestDomain{"z.com", Cat(26)}}, kBVBaseTypeBlack, 500.0, 3);
  std::string miscounted = bvl::testing::ReadBytes(other);
  unlink(other.c_str());
  // The bodies are 64 bytes of junk, a well-formed list of the wrong type, a list written with a
  // wrong count, and the first 20 bytes of a list.
  for (const std::string& body : {std::string(64, 'j'), white, miscounted, white.substr(0, 20)}) {
    SetUp();
    TestServer server({ScriptedResponse{WholeResponse(body)}});
    EXPECT_NE(Run(server), "");
    // A single request shows that a refused list ends the run at once, unlike a body cut short,
    // which is asked for again.
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(Check("http://a.com/"), Listed(1));
    EXPECT_EQ(FolderEntries(dir_.path()), std::vector<std::string>{"list.bvlf"});
  }
}

TEST_F(UpdaterTest, WholeFileCutShortIsDroppedAndStillAsksAgain) {
  // The patch line announces 1000 bytes but only 300 follow. The second request still carries the
  // old date, since nothing was installed.
  std::string whole(1000, 'x');
  TestServer server({ScriptedResponse{"bvlp 1 -1\npatch 5 1000\n" + whole.substr(0, 300)},
                     ScriptedResponse{"bvlp 1 -1\n", 200, 0, 0, "type=black&date=100000000"}});
  EXPECT_EQ(Run(server), "");
  // The second answer selects whole-file mode as well, yet no third request follows: a run asks at
  // most twice.
  EXPECT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(Check("http://a.com/"), Listed(1));
  EXPECT_EQ(FolderEntries(dir_.path()), std::vector<std::string>{"list.bvlf"});
}

// Answers that would install something of another list, or older than the
// list, or that end inside a body: the run fails and the list stays as it
// was.
TEST_F(UpdaterTest, AnswersThatWouldHarmTheListAreRefused) {
  std::string older = dir_.File("older.src");
  // Dated 50 seconds, half the age mark of the list under test, and otherwise a good black list,
  // so only its date can get it refused.
  WriteList(older, {TestDomain{"c.com", Cat(3)}}, kBVBaseTypeBlack, 50.0);
  const std::string olderList = bvl::testing::ReadBytes(older);
  unlink(older.c_str());
  const std::string patch1 = Patch1();
  // The case that uses this drops the last 10 bytes, so Patch1 arrives complete and only Patch2 is
  // cut. c.com must stay unlisted all the same: patches are installed together or not at all.
  const std::string cut = PatchResponse({patch1, Patch2()});
  struct Case {
    const char* name;
    std::vector<ScriptedResponse> responses;
  } cases[] = {
      {"patch of a white list", {{PatchResponse({PatchBuilder(2, 200000000).Domain("c.com").DomainOp(1, 3).End().Bytes()})}}},
      {"patch of no list type", {{PatchResponse({PatchBuilder(0, 200000000).Domain("c.com").DomainOp(1, 3).End().Bytes()})}}},
      {"patch older than the list", {{PatchResponse({PatchBuilder(1, 50000000).Domain("c.com").DomainOp(1, 3).End().Bytes()})}}},
      {"chain starting before the list",
       {{PatchResponse({PatchBuilder(1, 50000000).Domain("c.com").DomainOp(1, 3).End().Bytes(),
                        PatchBuilder(1, 200000000).Bytes()})}}},
      {"whole list older than the list", {{WholeResponse(olderList)}, {"bvlp 1 0\n"}}},
      {"second patch body cut short", {{cut.substr(0, cut.size() - 10)}}},
      {"two whole lists, both cut short",
       {{"bvlp 1 -1\npatch 5 1000\n" + std::string(300, 'x')}, {"bvlp 1 -1\npatch 5 1000\n" + std::string(300, 'x')}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    TestServer server(c.responses);
    EXPECT_NE(Run(server), "");
    EXPECT_DOUBLE_EQ(list_->Date(), 100.0);
    EXPECT_EQ(Check("http://a.com/"), Listed(1));
    EXPECT_EQ(Check("http://c.com/"), 0);
    EXPECT_EQ(FolderEntries(dir_.path()), std::vector<std::string>{"list.bvlf"});
  }
}

TEST_F(UpdaterTest, PatchDatedAtTheEndOfTimeDoesNotWrapTheDate) {
  TestServer server({ScriptedResponse{
      PatchResponse({PatchBuilder(1, INT64_MAX).Domain("c.com").DomainOp(1, 3).End().Bytes()})}});
  EXPECT_EQ(Run(server), "");
  // A date that wrapped round to a negative number would fail here. The expected value is the
  // largest 64-bit microsecond count divided by one million, about 9.2e12 seconds.
  EXPECT_GT(list_->Date(), 100.0);
  EXPECT_DOUBLE_EQ(list_->Date(), double(INT64_MAX) / 1000000.0);
  EXPECT_EQ(Check("http://c.com/"), Listed(3));
}

// Files that are each within the 2 MiB limit but together would need far
// more memory than one response may take: the merge stops cleanly.
TEST_F(UpdaterTest, ResponseBeyondTheMemoryBudgetIsRefused) {
  std::vector<std::string> files;
  for (int f = 0; f < 8; ++f) {
    // The dates rise from 200 to 207 seconds, so the files pass the order check and the memory
    // limit is what stops the merge.
    PatchBuilder file(1, int64_t(200 + f) * 1000000);
    file.Domain("a.com");
    // The file number at the front keeps the paths of different files distinct, so merging cannot
    // fold them together: 8 times 190000 makes 1520000 separate entries.
    for (int i = 0; i < 190000; ++i) file.PathOp(3, std::to_string(f) + "/" + std::to_string(i));
    files.push_back(file.End().Bytes());
  }
  const std::string body = PatchResponse(files);
  Updater::WebRequestContext context;
  context.updater = updater_.get();
  updater_->BeginResponse();
  std::string error;
  try {
    // Read is called directly, without the web client's callback around it, so the exception
    // reaches this test. A plain return of 0 would leave the error text empty and fail the
    // comparison below.
    EXPECT_EQ(context.Read(body.data(), body.size()), 0u);
  } catch (const CXX::SystemError& e) {
    error = e.what();
  }
  EXPECT_EQ(error, "patch too large");
  EXPECT_DOUBLE_EQ(list_->Date(), 100.0);
  EXPECT_EQ(Check("http://a.com/"), Listed(1));
  EXPECT_EQ(FolderEntries(dir_.path()), std::vector<std::string>{"list.bvlf"});
}

TEST_F(UpdaterTest, RequestCarriesTypeAndDate) {
  // No file exists at this path, so the type comes from the last argument and the date is 0.
  auto empty = CXX::Ref<URLList>::Adopt(URLList::WithPath(dir_.File("none").c_str(), 0, kBVBaseTypeWhite));
  auto updater = CXX::Ref<Updater>::Adopt(Updater::WithURLList(*empty));
  TestServer server({ScriptedResponse{"", 200, 0, 0, "type=white&date=0"}});
  updater->Run(server.URL().c_str(), 0, nullptr, nullptr);
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_TRUE(server.Requests()[0].ok) << server.Requests()[0].body;
  EXPECT_EQ(Updater::RequestBody(1, 1.5), "type=black&date=1500000");
  // Half a microsecond is sent as 1, so the date is rounded and not cut off.
  EXPECT_EQ(Updater::RequestBody(2, 0.0000005), "type=white&date=1");
  // A date before 1970 (a damaged list) must not read as one far in the
  // future, for which no server would ever send anything.
  EXPECT_EQ(Updater::RequestBody(1, -1.0), "type=black&date=0");
  EXPECT_EQ(Updater::RequestBody(1, double(INT64_MIN) / 1000000.0), "type=black&date=0");
  EXPECT_THROW(Updater::RequestBody(0, 1), CXX::SystemError);
  auto none = CXX::Ref<URLList>::Adopt(URLList::WithPath(dir_.File("none").c_str(), 0, 7));
  auto odd = CXX::Ref<Updater>::Adopt(Updater::WithURLList(*none));
  try {
    odd->Run(server.URL().c_str(), 0, nullptr, nullptr);
    ADD_FAILURE();
  } catch (const CXX::SystemError& e) {
    EXPECT_STREQ(e.what(), "unsupported list type");
  }
  // Still the one request of the first run: the unsupported type is found before anything is sent.
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(UpdaterTest, CancelledBeforeRunSendsNothing) {
  TestServer server({ScriptedResponse{PatchResponse({Patch1()})}});
  updater_->Cancel();
  // Unlike a cancellation during a transfer, one made before the run gives no error; the run
  // returns without contacting the server.
  EXPECT_EQ(Run(server), "");
  EXPECT_EQ(server.Requests().size(), 0u);
  EXPECT_EQ(Check("http://c.com/"), 0);
}

// A server that never answers, or drips its answer, holds the run until it
// is cancelled from another thread; then the run ends and fails, and the
// list is untouched.
TEST_F(UpdaterTest, CancelEndsARunThatWaitsForAStalledServer) {
  SilentServer silent;
  // One byte every 30 seconds, so the whole answer could not arrive within the time this test
  // allows.
  TestServer dripping({ScriptedResponse{PatchResponse({Patch1()}), 200, 1, 30}});
  struct Case {
    const char* name;
    std::string url;
    std::function<void()> waitUntilUnderWay;
  } cases[] = {
      {"silent", silent.URL(), [&] { silent.WaitForClient(); }},
      {"dripping", dripping.URL(),
       [&] {
         // Waits up to 60 seconds (6000 times 10 ms) for the server to have a request, so that the
         // cancellation meets a transfer under way.
         for (int i = 0; i < 6000 && dripping.Requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A cancellation is never undone, so the updater of the previous case could not run again.
    updater_ = CXX::Ref<Updater>::Adopt(Updater::WithURLList(*list_));
    std::chrono::steady_clock::time_point cancelledAt;
    std::thread canceller([&] {
      c.waitUntilUnderWay();
      cancelledAt = std::chrono::steady_clock::now();
      updater_->Cancel();
    });
    std::string error;
    // The exception must be caught here: leaving the scope with the thread not yet joined would
    // end the process.
    try {
      updater_->Run(c.url.c_str(), 0, nullptr, nullptr);
    } catch (const std::exception& e) {
      error = e.what();
    }
    // Taken before the join, so that waiting for the other thread does not count. The other time
    // is read only after the join, which makes the canceller's write to it visible here.
    const auto ended = std::chrono::steady_clock::now();
    canceller.join();
    EXPECT_NE(error, "");
    // Far beyond any delay of a loaded machine, far below the drip's pace.
    EXPECT_LT(ended - cancelledAt, std::chrono::seconds(20));
    EXPECT_EQ(Check("http://c.com/"), 0);
    EXPECT_EQ(FolderEntries(dir_.path()), std::vector<std::string>{"list.bvlf"});
  }
}

TEST_F(UpdaterTest, ReaderLineAndSizeLimits) {
  // A patch line may announce 2 MiB in patch mode, not a byte more.
  EXPECT_FALSE(Feed("bvlp 1 1\npatch 1 2097153\n", 0));
  updater_ = CXX::Ref<Updater>::Adopt(Updater::WithURLList(*list_));
  // 2097152 is 2 times 1024 times 1024. The body itself never comes, but Feed asks only whether
  // the reader took the bytes given.
  EXPECT_TRUE(Feed("bvlp 1 1\npatch 1 2097152\n", 0));
  // A line split across pieces may wait with up to 128 bytes.
  const std::string line = "bvlp 1 0" + std::string(122, ' ') + "\n";
  // The line is 8 + 122 + 1 = 131 bytes. Pieces of 64 leave 64 and then 128 bytes waiting, and the
  // last 3 bring the line feed; pieces of 65 would leave 130 waiting.
  EXPECT_TRUE(Feed(line, 64));   // waits with 64, then 128 bytes
  EXPECT_FALSE(Feed(line, 65));  // would wait with 130 bytes
  // The piece that brings the line feed is taken whole.
  EXPECT_TRUE(Feed("bvlp 1 0" + std::string(100, ' ') + "\n", 100));
  // Numbers as strtol reads them; whatever follows the count is not examined.
  EXPECT_TRUE(Feed("bvlp +1  0 whatever\n", 0));
  // The count must stand in the first line. strtol skips line feeds as white space, so a careless
  // reader would search on past the end of the line.
  EXPECT_FALSE(Feed("bvlp 1\n\n\n", 0));
  // strtol clamps a number this large to the greatest long, which is not version 1.
  EXPECT_FALSE(Feed("bvlp 99999999999999999999 0\n", 0));
  // A line feed inside a body is body data.
  bool again = false;
  // Whole-file mode without a single file is accepted: nothing is installed, but the updater is
  // still told to ask again.
  EXPECT_TRUE(Feed("bvlp 1 -1\n", 0, &again));
  EXPECT_TRUE(again);
  EXPECT_EQ(Check("http://a.com/"), Listed(1));
  // A final line without its line feed is ignored.
  EXPECT_TRUE(Feed("bvlp 1 0\npatch 1 5", 1));
}

// Whole-file mode keeps only the last body, yet each one costs a file: a
// server that sends body after body must not hold the run for ever.
TEST_F(UpdaterTest, WholeFileModeTakesNoEndlessRunOfBodies) {
  std::string v2 = dir_.File("v2.src");
  WriteList(v2, {TestDomain{"z.com", Cat(26)}}, kBVBaseTypeBlack, 500.0);
  const std::string whole = bvl::testing::ReadBytes(v2);
  unlink(v2.c_str());
  std::string body = "bvlp 1 -1\n";
  // These 256 one-byte bodies use up the limit. The good list after them is file 257, so its patch
  // line must stop the reader, and z.com must not become listed.
  for (long i = 0; i < Updater::kMaxPatchCount; ++i) body += "patch 1 1\nx";
  body += "patch 1 " + std::to_string(whole.size()) + "\n" + whole;
  EXPECT_FALSE(Feed(body, 0));
  EXPECT_EQ(Check("http://a.com/"), Listed(1));
  EXPECT_EQ(Check("http://z.com/"), 0);
  EXPECT_EQ(FolderEntries(dir_.path()), std::vector<std::string>{"list.bvlf"});
}

}  // namespace
}  // namespace bvl::update
