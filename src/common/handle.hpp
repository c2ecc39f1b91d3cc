#pragma once

#include <memory>
#include <utility>

namespace kr {

// Gives a pointer that is not null back to its C library with `Free`.
template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* pointer) const noexcept {
    if (pointer) Free(pointer);
  }
};

// Owns one pointer of a C library: one reference of a reference-counted
// value, or the value itself. `Free` gives it back.
template <class T, auto Free>
using Owned = std::unique_ptr<T, FreeWith<Free>>;

// Owns one value handed out by the system or a C library (a descriptor, a
// GLib source id) and gives it back with `Release`. `NONE` is the value that
// owns nothing.
template <class Id, auto Release, Id NONE = Id{}>
class Handle {
 public:
  Handle() = default;
  explicit Handle(Id id) : id_(id) {}
  Handle(Handle&& other) noexcept : id_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  Id get() const { return id_; }
  explicit operator bool() const { return id_ != NONE; }
  // Lets go without giving back, e.g. for a value the library already dropped.
  Id release() { return std::exchange(id_, NONE); }
  void reset(Id id = NONE) noexcept {
    if (id_ != NONE) Release(id_);
    id_ = id;
  }

 private:
  Id id_ = NONE;
};

}  // namespace kr
