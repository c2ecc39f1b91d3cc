#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace kr {

// The system's description of an errno value.
std::string describe_errno(int error);

// Writes all of `content`, resuming after interruptions and partial writes.
// The error is the errno of the failure, or 0 when the system took no byte
// without naming a cause.
std::expected<void, int> write_all(int fd, std::string_view content);

}  // namespace kr
