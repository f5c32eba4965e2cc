/*
 * Runs one HTTP transfer on a libcurl easy handle, inside a multi handle that lives only as long
 * as the transfer. The easy handle carries a pointer to its client, through which libcurl's write
 * function finds the caller's callback and its progress function finds the cancel flag. The
 * request data and the flag must be set before SendRequest, which runs the transfer and then
 * checks the HTTP status. Transfer errors are kept as codes until the multi handle is gone and
 * only then thrown.
 */
#include "bvl/update/WebClient.h"

#include "platform/Log.h"

CXX_DEFINE_CLASS(bvl::update, WebClient, CXX::Object);

// libcurl's global state is set up once when the library is loaded and torn
// down when it is unloaded, outside any request.
extern "C" {
__attribute__((constructor)) void __BVWebClientInitialize() {
  CURLcode result = curl_global_init(CURL_GLOBAL_ALL);
  // Only logged: this runs while the library is loaded, where no caller could catch an exception.
  if (result != 0) platform::LogError("curl_global_init() failed=%i", int(result));
}
__attribute__((destructor)) void __BVWebClientCleanup() { curl_global_cleanup(); }
}

namespace bvl::update {

namespace {

[[noreturn]] void ThrowCurlError(CURLcode code) {
  const char* text = curl_easy_strerror(code);
  throw CXX::SystemError(text && *text ? text : "undefined curl error");
}

// Multi codes are numbered separately from easy codes, so they need their own text function.
[[noreturn]] void ThrowMultiError(CURLMcode code) {
  const char* text = curl_multi_strerror(code);
  throw CXX::SystemError(text && *text ? text : "undefined curl error");
}

}  // namespace

WebClient* WebClient::WithURL(const char* url, unsigned int connectTimeout, Callback callback, void* context) {
  return CXX::Create<WebClient>(
      [&](WebClient* self) { self->InitWithURL(url, connectTimeout, callback, context); });
}

void WebClient::InitWithURL(const char* url, unsigned int connectTimeout, Callback callback, void* context) {
  if (!url) throw CXX::RuntimeError("Invalid parameter not satisfying: url");
  context_ = context;
  callback_ = callback;
  handle_ = curl_easy_init();
  if (!handle_) throw CXX::SystemError("curl fatal error");
  // Keeps libcurl from using signals for its timeouts, which would be unsafe in a process with
  // several threads.
  curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT, long(connectTimeout));
  curl_easy_setopt(handle_, CURLOPT_URL, url);
  curl_easy_setopt(handle_, CURLOPT_TRANSFER_ENCODING, 1L);
  curl_easy_setopt(handle_, CURLOPT_USERAGENT, "Brevak Library v3/");
  curl_easy_setopt(handle_, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &WebClient::CurlCallback);
  curl_easy_setopt(handle_, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(handle_, CURLOPT_XFERINFOFUNCTION, &WebClient::CurlProgress);
  // libcurl does not call the progress function unless this is turned off.
  curl_easy_setopt(handle_, CURLOPT_NOPROGRESS, 0L);
  SetLowSpeedLimit(kLowSpeedLimit, kLowSpeedTime);
}

void WebClient::Dealloc() {
  if (handle_) curl_easy_cleanup(handle_);
  handle_ = nullptr;
  CXX::Object::Dealloc();
}

void WebClient::SetData(const void* bytes, size_t length) {
  if (bytes) {
    curl_easy_setopt(handle_, CURLOPT_POST, 1L);
    // The size must be set before the copy: libcurl copies that many bytes, and without a size it
    // would stop at the first zero byte.
    curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE, long(length));
    curl_easy_setopt(handle_, CURLOPT_COPYPOSTFIELDS, bytes);
  } else {
    curl_easy_setopt(handle_, CURLOPT_POST, 0L);
    curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
    curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE, 0L);
  }
}

void WebClient::SetLowSpeedLimit(long bytesPerSecond, long seconds) {
  curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_LIMIT, bytesPerSecond);
  curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_TIME, seconds);
}

CURLcode WebClient::Perform() {
  CURLM* multi = curl_multi_init();
  if (!multi) throw CXX::SystemError("curl fatal error");
  CURLMcode status = curl_multi_add_handle(multi, handle_);
  if (status != CURLM_OK) {
    // Nothing else owns the multi handle, so it must be freed before the throw.
    curl_multi_cleanup(multi);
    ThrowMultiError(status);
  }
  CURLcode result = CURLE_OK;
  bool done = false;
  for (;;) {
    int running = 0;
    status = curl_multi_perform(multi, &running);
    if (status != CURLM_OK) break;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == handle_) {
        // Copied out at once, because the message does not outlive the removal of the handle
        // below.
        result = message->data.result;
        done = true;
      }
    }
    if (done || running == 0) break;
    // The progress function also stops the transfer, but libcurl calls it
    // only when it works on the transfer; a silent peer gives it no turn.
    if (IsCancelled()) {
      // The same code libcurl reports when the progress function stops the transfer, so both ways
      // of cancelling give the caller one error.
      result = CURLE_ABORTED_BY_CALLBACK;
      done = true;
      break;
    }
    // Returns early when there is traffic; the time limit only bounds how long a cancellation can
    // go unseen.
    status = curl_multi_poll(multi, nullptr, 0, kPollMilliseconds, nullptr);
    if (status != CURLM_OK) break;
  }
  // The easy handle must leave the multi handle before that is freed. Both steps come before the
  // throws below, so every way out of the loop passes through them.
  curl_multi_remove_handle(multi, handle_);
  curl_multi_cleanup(multi);
  if (status != CURLM_OK) ThrowMultiError(status);
  if (!done) throw CXX::SystemError("undefined curl error");
  return result;
}

void WebClient::SendRequest() {
  CURLcode result = Perform();
  if (result != CURLE_OK) ThrowCurlError(result);
  long status = 0;
  result = curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
  if (result != CURLE_OK) ThrowCurlError(result);
  // By now the callback has already received the body, whatever the status. Its user must not act
  // on the data for good until SendRequest has returned.
  if (status != 200) throw CXX::SystemError("unexpected http status (not 200 OK).");
}

int WebClient::CurlProgress(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<WebClient*>(userdata)->IsCancelled() ? 1 : 0;
}

size_t WebClient::CurlCallback(char* data, size_t size, size_t count, void* userdata) {
  auto* client = static_cast<WebClient*>(userdata);
  // Returning 0 for a piece that is not empty makes libcurl end the transfer with its write error.
  if (!client->callback_) return 0;
  return client->callback_(*client, data, size * count, client->context_);
}

}  // namespace bvl::update
