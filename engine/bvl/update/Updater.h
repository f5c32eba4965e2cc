#pragma once
// Keeps one list current from the update server.
//
// Each request is one HTTP POST of "type=black|white&date=<microseconds>"
// to the update URL. The response body is parsed while it arrives:
//
//   "bvlp <version> <count>\n"         version 1; count 0..256: patch mode
//                                      with at most count files; a negative
//                                      count: whole-file mode (at most 256
//                                      files, the last one installed)
//   then, before each file body:
//   "patch <date> <size>\n"            date in microseconds (>= 1), size > 0
//   <size bytes>                       a patch file (patch mode) or a list
//                                      file (whole-file mode)
//
// Numbers are read the way strtol reads them; after the first number of a
// line one more character must follow inside the line and is skipped. A
// text line that waits for its line feed across pieces may hold at most
// 128 bytes. Patch files (at most 2 MiB each) are merged into one Patch
// (within Patch::kMaxMemory) and applied once the response is complete; a
// whole list (at most 30 MiB) is written to a temporary file beside the
// list, verified, and swapped in, after which the updater asks once more.
// Nothing is installed that is of another list type or older than the list,
// and a response that ends inside a body installs nothing: in patch mode
// the run fails; a whole list cut short is asked for again, and fails the
// run when cut short again.
//
// Run blocks the calling thread for the whole request and apply; Cancel may
// be called from any other thread at any time and is never undone. A
// cancellation ends a running transfer within about 100 ms even while the
// server sends nothing, and stops a merge or a rewrite in progress; the run
// then fails.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <streambuf>
#include <string>
#include <vector>

#include "CXXRuntime/CXXBase"
#include "bvl/URLList.h"
#include "bvl/update/WebClient.h"

#ifndef BV_DEFAULT_UPDATE_URL
#define BV_DEFAULT_UPDATE_URL "http://update.brevak.com/update/bvl.php"
#endif

namespace bvl::update {

struct PatchInfo {
  uint64_t size;
  double date;  // seconds since 1970-01-01 UTC
};

class Updater : public CXX::Object {
  CXX_DECLARE_CLASS(Updater, CXX::Object);

 public:
  static constexpr const char* kDefaultURL = BV_DEFAULT_UPDATE_URL;
  static constexpr unsigned int kConnectTimeout = 10;
  static constexpr size_t kMaxSplitLine = 128;
  static constexpr long kMaxPatchCount = 256;

  typedef void (*ProgressCallback)(Updater* updater, unsigned int value, void* context);

  // The receiver of file bodies, chosen by the response line.
  class UpdaterImpl {
   public:
    virtual ~UpdaterImpl() = default;
    virtual void ApplyUpdate(URLList& list) = 0;
    virtual bool StartPatch(PatchInfo info) = 0;
    virtual bool ReadPatch(const char* data, size_t length, bool last) = 0;
  };

  // The state of one request; lives on the stack of RunOnce.
  struct WebRequestContext {
    bool runAgain = false;
    Updater* updater = nullptr;
    UpdaterImpl* impl = nullptr;
    // An error raised while a piece was parsed; it stops the transfer and is
    // raised again once SendRequest has returned, so that no exception ever
    // crosses libcurl's own code.
    std::exception_ptr error;

    ~WebRequestContext() { delete impl; }
    // Consumes one piece of the body; returns length to go on, 0 to stop.
    size_t Read(const char* data, size_t length);
  };

  static Updater* WithURLList(URLList& list);
  void InitWithURLList(URLList& list);
  void Dealloc() override;

  // Removes the stale temporary files that killed runs left beside the list
  // (TemporaryFiles.h), then RunOnce, and once more when the answer was a
  // whole list. Errors pass on.
  void Run(const char* url, unsigned int progress, ProgressCallback callback, void* context);
  // One request. True when the answer selected whole-file mode and the run
  // was not cancelled. Throws on every failure (SystemError "unsupported list
  // type", "failed to prepare update request", the web client's errors, the
  // errors of Patch::AddFile and of applying).
  bool RunOnce(const char* url, unsigned int progress, ProgressCallback callback, void* context);
  void Cancel() { cancelled_.store(true, std::memory_order_relaxed); }
  bool IsCancelled() const { return cancelled_.load(std::memory_order_relaxed); }

  URLList& List() const { return *list_; }
  // Readies the parser for a new response body (RunOnce does this before
  // each request).
  void BeginResponse() {
    bodyLeft_ = 0;
    lineBuffer_.clear();
  }

  static size_t _WebClientCallBack(WebClient& client, const char* data, size_t length, void* context);

  // Takes one line from the piece (data, length). Returns the bytes
  // consumed (0: the split line would exceed 128 bytes, stop); *line and
  // *lineLength receive the complete line, line feed included, or null
  // when the line has not ended yet.
  size_t ReadLine(const char* data, size_t length, const char** line, size_t* lineLength);
  // The response line and a patch line; each returns the bytes consumed, 0
  // to stop the transfer.
  size_t ReadHeader(WebRequestContext& context, const char* data, size_t length);
  size_t ReadPatchHeader(WebRequestContext& context, const char* data, size_t length);

  // The request body for the list's type and date ("type=%s&date=%llu"; a
  // date before 1970 is sent as 0).
  // Throws SystemError "unsupported list type".
  static std::string RequestBody(BVBaseType type, double date);

 private:
  std::atomic<bool> cancelled_;
  std::vector<char> lineBuffer_;
  URLList* list_;
  uint64_t bodyLeft_;
  // The last response ended inside a whole list's body.
  bool wholeListCutShort_;
};

// A read-only stream buffer over bytes in memory.
class memstreambuf : public std::streambuf {
 public:
  memstreambuf(const char* data, size_t length) {
    char* p = const_cast<char*>(data);
    setg(p, p, p + length);
  }
};

}  // namespace bvl::update
