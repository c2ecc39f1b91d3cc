/*
 * Gives errno texts and a write loop that drops the bytes taken from its view until none are left.
 */
#include "common/posix.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace kr {

std::string describe_errno(int error) {
  return std::generic_category().message(error);
}

std::expected<void, int> write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    // Without this return, a call that takes nothing would be repeated forever.
    if (n == 0) return std::unexpected(0);
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace kr
