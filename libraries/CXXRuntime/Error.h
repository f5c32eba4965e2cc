#pragma once
// The runtime's three error types. Inside the engine and the agent every
// failure is one of them:
//   RuntimeError    a wrong argument or an internal limit
//   SystemError     a failed system call or damaged file content
//   UserCancelError an operation that was cancelled ("user cancel")

#include <cstdarg>
#include <exception>
#include <string>

#include "CXXRuntime/Format.h"

namespace CXX {

class RuntimeError : public std::exception {
 public:
  explicit RuntimeError(std::string msg) : message_(std::move(msg)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

class SystemError : public std::exception {
 public:
  explicit SystemError(std::string msg) : message_(std::move(msg)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

class UserCancelError : public std::exception {
 public:
  UserCancelError() = default;
  const char* what() const noexcept override { return "user cancel"; }
};

// Raises the error for a failed system call named `what` with errno `err`:
// ECANCELED gives UserCancelError, EINVAL a RuntimeError "what: strerror(err)",
// anything else a SystemError with the same message.
[[noreturn]] void throw_errno(const char* what, int err);

// Raises an E whose message is the printf-style result of format.
template <class E>
[[noreturn]] __attribute__((format(printf, 1, 2))) void throw_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = cxx_vstrfmt(format, args);
  va_end(args);
  throw E(std::move(message));
}

}  // namespace CXX
