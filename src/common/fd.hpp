#pragma once

#include <unistd.h>

#include <cerrno>

#include "common/handle.hpp"

namespace kr {

inline void close_descriptor(int fd) {
  ::close(fd);
}

// Owns one file descriptor. Where a failing close can mean lost data the
// owner closes through close_checked() and looks at the result.
class Fd : public Handle<int, close_descriptor, -1> {
 public:
  using Handle::Handle;
  bool valid() const { return static_cast<bool>(*this); }
  // Linux releases the descriptor even when close() fails, so it is never
  // retried; the result is 0 or the errno of the failure.
  int close_checked() {
    const int rc = ::close(release());
    return rc == 0 ? 0 : errno;
  }
};

}  // namespace kr
