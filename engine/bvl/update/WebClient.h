#pragma once
// One HTTP request over one libcurl easy handle. The response body is
// handed to a callback piece by piece while it arrives; the client makes no
// decision about the content. A connected transfer never waits forever: it
// ends below a low-speed limit, and at once when its cancel flag is set. A client is used by one thread at a time and
// sends one request; the callback runs on the thread that calls
// SendRequest, before SendRequest returns.

#include <curl/curl.h>

#include <atomic>
#include <cstddef>

#include "CXXRuntime/CXXBase"

namespace bvl::update {

class WebClient : public CXX::Object {
  CXX_DECLARE_CLASS(WebClient, CXX::Object);

 public:
  // Returns the number of bytes accepted; any other number than length
  // stops the transfer (SendRequest then fails with libcurl's write error).
  typedef size_t (*Callback)(WebClient& client, const char* data, size_t length, void* context);

  // Throws RuntimeError "Invalid parameter not satisfying: url" for a null
  // URL, SystemError "curl fatal error" when no handle can be made.
  static WebClient* WithURL(const char* url, unsigned int connectTimeout, Callback callback, void* context);
  void InitWithURL(const char* url, unsigned int connectTimeout, Callback callback, void* context);
  void Dealloc() override;

  // A POST of exactly these bytes (copied at once), or a plain GET when
  // bytes is null.
  void SetData(const void* bytes, size_t length);
  // A transfer that receives less than bytesPerSecond on average for
  // seconds ends with libcurl's timeout error (set to kLowSpeedLimit and
  // kLowSpeedTime when the client is made).
  void SetLowSpeedLimit(long bytesPerSecond, long seconds);
  // A flag, set from any thread, that ends the running transfer within
  // about kPollMilliseconds with libcurl's callback-abort error; null: none.
  // The flag must outlive the request.
  void SetCancelFlag(const std::atomic<bool>* cancelled) { cancelled_ = cancelled; }
  // Performs the request. Returns only after a complete response with
  // status 200; otherwise throws SystemError with libcurl's text for the
  // error, "unexpected http status (not 200 OK).", or "undefined curl error".
  void SendRequest();

  // libcurl's write function; userdata is the client.
  static size_t CurlCallback(char* data, size_t size, size_t count, void* userdata);

  // libcurl's progress function; ends the transfer once cancelled.
  static int CurlProgress(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

  static constexpr long kLowSpeedLimit = 1;   // bytes per second
  static constexpr long kLowSpeedTime = 60;   // seconds
  static constexpr int kPollMilliseconds = 100;

 private:
  bool IsCancelled() const { return cancelled_ && cancelled_->load(std::memory_order_relaxed); }
  // Runs the transfer in a multi loop that wakes at least every
  // kPollMilliseconds, so that a cancellation is seen while no data comes.
  CURLcode Perform();

  CURL* handle_;
  void* context_;
  Callback callback_;
  const std::atomic<bool>* cancelled_ = nullptr;
};

}  // namespace bvl::update
