#pragma once
// A URL rewritten to the form a browser requests, before uriparser parses
// it: a browser drops leading and trailing controls and spaces and every
// tab and line break, reads the scheme in any case, takes backslashes for
// slashes after a special scheme (http, https, ws, wss, ftp) and any number
// of them after its ':', ends the user information at the last '@' of the
// authority, and contacts the canonical form of the host (HostName.h). The
// check's keys must come from that host, or a spelling the list never saw
// passes it.
//
// The form keeps what the check reads: scheme, host, path, query and
// fragment. User information and the port are dropped (a port is still
// refused when it is no number up to 65535). Bytes after the host that
// uriparser refuses (spaces, quotes, brackets, bytes beyond ASCII, a '%'
// that begins no escape, a '#' inside the fragment) are percent-encoded, as
// a browser sends most of them.
//
// A check reads at most kMaxBytes bytes and kMaxSegments path segments of
// a URL, so that its work is bounded whatever the URL's size. When the URL
// goes on past them, the form holds only its scheme and host and the path
// is unknown: a later dot segment could take the path anywhere.
//
// The form lives in the checking frame; it never allocates.

#include <cstddef>

namespace bvl {

class UrlForm {
 public:
  static constexpr size_t kMaxBytes = 2048;
  static constexpr size_t kMaxSegments = 128;

  // Rewrites length bytes at url. False when the URL names no host a
  // browser would contact (a host that is no valid name or address, a bad
  // port). A URL that the form does not understand (no scheme, no
  // authority, bytes uriparser refuses) is kept as it is, for uriparser to
  // judge.
  bool Make(const char* url, size_t length);

  const char* Data() const { return data_; }
  size_t Length() const { return length_; }
  bool PathUnknown() const { return pathUnknown_; }

 private:
  const char* data_ = nullptr;
  size_t length_ = 0;
  bool pathUnknown_ = false;
  // What is left after the controls are dropped, then the form itself; the
  // form is longer by the "//" of a special scheme, the growth of a numeric
  // host ("0" is "0.0.0.0") and the escapes of bytes uriparser refuses
  // after the host (three bytes for one).
  char clean_[kMaxBytes];
  char form_[3 * kMaxBytes + 32];
};

}  // namespace bvl
