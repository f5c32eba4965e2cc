#include "bvl/update/Updater.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <string>

#include "bvl/update/Apply.h"
#include "bvl/update/Patch.h"
#include "bvl/update/TemporaryFiles.h"

CXX_DEFINE_CLASS(bvl::update, Updater, CXX::Object);

namespace bvl::update {

namespace {

constexpr uint64_t kMaxPatchSize = 2097152;   // 2 MiB
constexpr uint64_t kMaxListSize = 31457280;   // 30 MiB

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Reads a decimal number from [p, end) the way strtoll does (leading white
// space, an optional sign, saturation at the limits) without reading past
// end: lines are not terminated, and the bytes after a line are body data.
// Returns the first byte after the number, or p when there is none.
const char* ParseNumber(const char* p, const char* end, long long* value) {
  const char* q = p;
  while (q < end && IsSpace(*q)) ++q;
  bool negative = false;
  if (q < end && (*q == '+' || *q == '-')) {
    negative = *q == '-';
    ++q;
  }
  if (q >= end || *q < '0' || *q > '9') {
    *value = 0;
    return p;
  }
  unsigned long long magnitude = 0;
  const unsigned long long limit = negative ? 9223372036854775808ull : 9223372036854775807ull;
  bool overflow = false;
  for (; q < end && *q >= '0' && *q <= '9'; ++q) {
    unsigned digit = unsigned(*q - '0');
    if (overflow || magnitude > (limit - digit) / 10) {
      overflow = true;
      continue;
    }
    magnitude = magnitude * 10 + digit;
  }
  if (overflow) magnitude = limit;
  *value = negative ? (magnitude == limit ? INT64_MIN : -(long long)magnitude) : (long long)magnitude;
  return q;
}

// Patch mode: merges each file into one patch; applies it at the end.
class PatchUpdater final : public Updater::UpdaterImpl {
 public:
  // cancelled: the updater's flag, which also stops a merge or a rewrite
  // in progress.
  PatchUpdater(uint32_t count, const std::atomic<bool>& cancelled) : patchesLeft_(count), cancelled_(cancelled) {}
  ~PatchUpdater() override {
    if (patch_) patch_->Release();
  }

  void ApplyUpdate(URLList& list) override {
    if (!patch_) return;
    CXX::Ref<Patch> patch = CXX::Ref<Patch>::Adopt(patch_);
    patch_ = nullptr;
    CheckPatchForList(list, *patch);
    ApplyPatch(list, *patch, &cancelled_);
  }

  bool StartPatch(PatchInfo info) override {
    if (patchesLeft_ == 0 || info.size > kMaxPatchSize) return false;
    patchesLeft_--;
    body_.clear();
    body_.reserve(info.size);
    return true;
  }

  bool ReadPatch(const char* data, size_t length, bool last) override {
    if (!last) {
      body_.insert(body_.end(), data, data + length);
      return true;
    }
    if (!patch_) {
      patch_ = Patch::Create();
      patch_->SetCancelFlag(&cancelled_);
    }
    if (body_.empty()) {
      // The whole file came in one piece: parse it in place.
      memstreambuf buffer(data, length);
      std::istream in(&buffer);
      patch_->AddFile(in);
    } else {
      body_.insert(body_.end(), data, data + length);
      memstreambuf buffer(body_.data(), body_.size());
      std::istream in(&buffer);
      patch_->AddFile(in);
    }
    body_.clear();
    return true;
  }

 private:
  uint32_t patchesLeft_;
  const std::atomic<bool>& cancelled_;
  std::vector<char> body_;
  Patch* patch_ = nullptr;
};

// Whole-file mode: writes the body to a temporary file beside the list and
// swaps it in at the end.
class BvlUpdater final : public Updater::UpdaterImpl {
 public:
  // base: the file that the list was when the answer began, the only one
  // that the received list may replace.
  BvlUpdater(const std::string& listPath, FileIdentity base) : path_(listPath), listPath_(listPath), base_(base) {}
  ~BvlUpdater() override {
    // A received file that was not installed (cut short, a failed run, a
    // cancellation after the transfer) goes away with the updater, before
    // its descriptor releases the lock that marks it as in use.
    if (path_ != listPath_) unlink(path_.c_str());
    CloseFile();
  }

  void ApplyUpdate(URLList& list) override {
    if (!complete_ || path_ == listPath_) return;
    const std::string received = path_;
    try {
      // A file that is not a sound whole list of this list's type, at least
      // as new as the list, must never take the place of the list that
      // works.
      CheckListFileForList(list, received.c_str());
      list.SwapFile(received.c_str(), base_);
    } catch (...) {
      unlink(received.c_str());
      path_ = listPath_;
      throw;
    }
    path_ = listPath_;
    // Installed: the lock goes with the descriptor.
    CloseFile();
  }

  bool StartPatch(PatchInfo info) override {
    // Each body costs a file: a server must not keep the run going with
    // body after body.
    if (info.size > kMaxListSize || bodiesLeft_ == 0) return false;
    bodiesLeft_--;
    // Only the last of several bodies is installed; an earlier one is
    // dropped as soon as the next begins.
    if (path_ != listPath_) {
      unlink(path_.c_str());
      path_ = listPath_;
    }
    CloseFile();
    char* path = nullptr;
    int fd = update_mktmp(path_.c_str(), &path);
    if (fd == 0) return false;
    (void)ftruncate(fd, off_t(info.size));
    path_ = path;
    free(path);
    fd_ = fd;
    complete_ = false;
    return true;
  }

  bool ReadPatch(const char* data, size_t length, bool last) override {
    if (fd_ == 0 || complete_) return false;
    while (length > 0) {
      ssize_t n = write(fd_, data, length);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data += n;
      length -= size_t(n);
    }
    // The descriptor stays open, and the file locked, until it is
    // installed or removed.
    if (last) complete_ = true;
    return true;
  }

 private:
  void CloseFile() {
    if (fd_ != 0) close(fd_);
    fd_ = 0;
  }

  std::string path_;
  std::string listPath_;
  FileIdentity base_;
  int fd_ = 0;
  bool complete_ = false;
  long bodiesLeft_ = Updater::kMaxPatchCount;
};

}  // namespace

Updater* Updater::WithURLList(URLList& list) {
  return CXX::Create<Updater>([&](Updater* self) { self->InitWithURLList(list); });
}

void Updater::InitWithURLList(URLList& list) {
  cancelled_.store(false, std::memory_order_relaxed);
  list.Retain();
  if (list_) list_->Release();
  list_ = &list;
  lineBuffer_.reserve(256);
  bodyLeft_ = 0;
  wholeListCutShort_ = false;
}

void Updater::Dealloc() {
  if (list_) list_->Release();
  list_ = nullptr;
  CXX::Object::Dealloc();
}

void Updater::Run(const char* url, unsigned int progress, ProgressCallback callback, void* context) {
  // What a killed run left beside the list would stay there forever.
  if (!IsCancelled()) RemoveStaleTemporaryFiles(list_->Path());
  if (!RunOnce(url, progress, callback, context)) return;
  RunOnce(url, progress, callback, context);
  // A whole list cut short is asked for once more; cut short again, the
  // list is not current and the run must not say it is (a cancelled run
  // ends quietly, as cancelled runs do).
  if (wholeListCutShort_ && !IsCancelled()) throw CXX::SystemError("list file cut short");
}

std::string Updater::RequestBody(BVBaseType type, double date) {
  const char* name;
  if (type == kBVBaseTypeBlack) {
    name = "black";
  } else if (type == kBVBaseTypeWhite) {
    name = "white";
  } else {
    throw CXX::SystemError("unsupported list type");
  }
  // A list dated before 1970 is damaged: it asks as one without a date
  // rather than as one from the far future.
  const int64_t micros = std::max<int64_t>(MicrosFromSeconds(date), 0);
  char body[127];
  int n = snprintf(body, sizeof body, "type=%s&date=%llu", name, (unsigned long long)micros);
  if (n <= 0) throw CXX::SystemError("failed to prepare update request");
  return std::string(body, size_t(n));
}

bool Updater::RunOnce(const char* url, unsigned int, ProgressCallback, void*) {
  if (IsCancelled()) return false;
  WebRequestContext context;
  context.updater = this;
  CXX::Ref<WebClient> client =
      CXX::Ref<WebClient>::Adopt(WebClient::WithURL(url, kConnectTimeout, &Updater::_WebClientCallBack, &context));
  client->SetCancelFlag(&cancelled_);
  const std::string body = RequestBody(list_->Type(), list_->Date());
  client->SetData(body.data(), body.size());
  BeginResponse();
  wholeListCutShort_ = false;
  if (!IsCancelled()) {
    try {
      client->SendRequest();
    } catch (...) {
      if (context.error) std::rethrow_exception(context.error);
      throw;
    }
    if (context.error) std::rethrow_exception(context.error);
  }
  if (IsCancelled() || !context.impl) return false;
  // The transfer completed, but inside a file body: a patch cut short fails
  // the run with nothing applied; a whole list cut short is not installed
  // (Run asks again).
  wholeListCutShort_ = bodyLeft_ != 0 && context.runAgain;
  if (bodyLeft_ != 0 && !context.runAgain) throw CXX::SystemError("patch file cut short");
  context.impl->ApplyUpdate(*list_);
  return context.runAgain;
}

size_t Updater::_WebClientCallBack(WebClient&, const char* data, size_t length, void* context) {
  auto* request = static_cast<WebRequestContext*>(context);
  try {
    return request->Read(data, length);
  } catch (...) {
    request->error = std::current_exception();
    return 0;
  }
}

size_t Updater::WebRequestContext::Read(const char* data, size_t length) {
  const char* p = data;
  size_t left = length;
  while (left > 0 && !updater->IsCancelled()) {
    if (updater->bodyLeft_ != 0) {
      size_t n = size_t(std::min<uint64_t>(left, updater->bodyLeft_));
      bool last = n == updater->bodyLeft_;
      if (!impl->ReadPatch(p, n, last)) return 0;
      updater->bodyLeft_ -= n;
      p += n;
      left -= n;
    } else {
      size_t n = impl ? updater->ReadPatchHeader(*this, p, left) : updater->ReadHeader(*this, p, left);
      if (n == 0) return 0;
      p += n;
      left -= n;
    }
  }
  return updater->IsCancelled() ? 0 : length;
}

size_t Updater::ReadLine(const char* data, size_t length, const char** line, size_t* lineLength) {
  *line = nullptr;
  *lineLength = 0;
  const char* lf = static_cast<const char*>(memchr(data, '\n', length));
  if (lf) {
    size_t part = size_t(lf - data) + 1;
    if (!lineBuffer_.empty()) {
      lineBuffer_.insert(lineBuffer_.end(), data, data + part);
      *line = lineBuffer_.data();
      *lineLength = lineBuffer_.size();
    } else {
      *line = data;
      *lineLength = part;
    }
    return part;
  }
  if (lineBuffer_.size() + length <= kMaxSplitLine) {
    lineBuffer_.insert(lineBuffer_.end(), data, data + length);
    return length;
  }
  return 0;
}

size_t Updater::ReadHeader(WebRequestContext& context, const char* data, size_t length) {
  const char* line;
  size_t n;
  size_t consumed = ReadLine(data, length, &line, &n);
  if (!line) return consumed;
  const char* end = line + n;
  if (n < 9 || memcmp(line, "bvlp ", 5) != 0) return 0;
  long long version;
  const char* p = ParseNumber(line + 5, end, &version);
  if (p >= end) return 0;
  ++p;
  if (version != 1) return 0;
  long long count;
  ParseNumber(p, end, &count);
  if (count > kMaxPatchCount) return 0;
  if (count < 0) {
    context.impl = new BvlUpdater(list_->Path(), list_->UpdateBase());
    context.runAgain = true;
  } else {
    context.impl = new PatchUpdater(uint32_t(count), cancelled_);
  }
  lineBuffer_.clear();
  return consumed;
}

size_t Updater::ReadPatchHeader(WebRequestContext& context, const char* data, size_t length) {
  const char* line;
  size_t n;
  size_t consumed = ReadLine(data, length, &line, &n);
  if (!line) return consumed;
  const char* end = line + n;
  if (n < 10 || memcmp(line, "patch ", 6) != 0) return 0;
  long long date;
  const char* p = ParseNumber(line + 6, end, &date);
  if (p >= end) return 0;
  ++p;
  if (date < 1) return 0;
  long long size;
  ParseNumber(p, end, &size);
  if (size <= 0) return 0;
  bodyLeft_ = uint64_t(size);
  if (!context.impl->StartPatch(PatchInfo{uint64_t(size), double(date) / 1000000.0})) return 0;
  lineBuffer_.clear();
  return consumed;
}

}  // namespace bvl::update
