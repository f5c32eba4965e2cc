#pragma once
// One HTTP request over one libcurl easy handle. The response body is
// handed to a callback piece by piece while it arrives; the client makes no
// decision about the content. A client is used by one thread at a time and
// sends one request; the callback runs on the thread that calls
// SendRequest, before SendRequest returns.

#include <curl/curl.h>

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
  // Performs the request. Returns only after a complete response with
  // status 200; otherwise throws SystemError with libcurl's text for the
  // error, "unexpected http status (not 200 OK).", or "undefined curl error".
  void SendRequest();

  // libcurl's write function; userdata is the client.
  static size_t CurlCallback(char* data, size_t size, size_t count, void* userdata);

 private:
  CURL* handle_;
  void* context_;
  Callback callback_;
};

}  // namespace bvl::update
