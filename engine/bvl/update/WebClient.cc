#include "bvl/update/WebClient.h"

#include "platform/Log.h"

CXX_DEFINE_CLASS(bvl::update, WebClient, CXX::Object);

// libcurl's global state is set up once when the library is loaded and torn
// down when it is unloaded, outside any request.
extern "C" {
__attribute__((constructor)) void __BVWebClientInitialize() {
  CURLcode result = curl_global_init(CURL_GLOBAL_ALL);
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
  curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT, long(connectTimeout));
  curl_easy_setopt(handle_, CURLOPT_URL, url);
  curl_easy_setopt(handle_, CURLOPT_TRANSFER_ENCODING, 1L);
  curl_easy_setopt(handle_, CURLOPT_USERAGENT, "Brevak Library v3/");
  curl_easy_setopt(handle_, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &WebClient::CurlCallback);
}

void WebClient::Dealloc() {
  if (handle_) curl_easy_cleanup(handle_);
  handle_ = nullptr;
  CXX::Object::Dealloc();
}

void WebClient::SetData(const void* bytes, size_t length) {
  if (bytes) {
    curl_easy_setopt(handle_, CURLOPT_POST, 1L);
    curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE, long(length));
    curl_easy_setopt(handle_, CURLOPT_COPYPOSTFIELDS, bytes);
  } else {
    curl_easy_setopt(handle_, CURLOPT_POST, 0L);
    curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
    curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE, 0L);
  }
}

void WebClient::SendRequest() {
  CURLcode result = curl_easy_perform(handle_);
  if (result != CURLE_OK) ThrowCurlError(result);
  long status = 0;
  result = curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
  if (result != CURLE_OK) ThrowCurlError(result);
  if (status != 200) throw CXX::SystemError("unexpected http status (not 200 OK).");
}

size_t WebClient::CurlCallback(char* data, size_t size, size_t count, void* userdata) {
  auto* client = static_cast<WebClient*>(userdata);
  if (!client->callback_) return 0;
  return client->callback_(*client, data, size * count, client->context_);
}

}  // namespace bvl::update
