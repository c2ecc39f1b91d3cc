#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace kr {

// Owns one file descriptor. Where a failing close can mean lost data the
// owner closes through close_checked() and looks at the result.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  // Linux releases the descriptor even when close() fails, so it is never
  // retried; the result is 0 or the errno of the failure.
  int close_checked() {
    const int rc = ::close(std::exchange(fd_, -1));
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

}  // namespace kr
