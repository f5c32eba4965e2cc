#pragma once
// CXX::Ref<T>: a move-only holder of one reference to a runtime object. Its
// destructor releases the reference; use it on every path an exception may
// pass.
//
//   auto list = CXX::Ref<URLList>::Adopt(URLList::WithPath(path));
//   auto buf = CXX::Ref<Buffer>::Retaining(someone_elses_buffer);
//   return list.release();   // hands the reference to the caller

#include <cstddef>
#include <utility>

namespace CXX {

template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  ~Ref() { reset(); }

  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : ptr_(other.release()) {}
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  template <class U>
  Ref(Ref<U>&& other) noexcept : ptr_(other.release()) {}

  // Takes over a reference the caller owns (from a WithX operation).
  static Ref Adopt(T* p) {
    Ref r;
    r.ptr_ = p;
    return r;
  }
  // Retains p (when not null) and holds that new reference.
  static Ref Retaining(T* p) {
    if (p) p->Retain();
    return Adopt(p);
  }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

  // Gives the reference back to the caller; the holder becomes empty.
  T* release() {
    T* p = ptr_;
    ptr_ = nullptr;
    return p;
  }
  // Releases the held reference and takes over p (an owned reference).
  void reset(T* p = nullptr) {
    T* old = ptr_;
    ptr_ = p;
    if (old) old->Release();
  }

 private:
  T* ptr_ = nullptr;
};

}  // namespace CXX
