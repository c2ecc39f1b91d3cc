#pragma once

#include <string_view>

namespace kr {

// Failures nobody sees in the window, through GLib's structured logging under
// the program's own log domain. GLib's default writer sends them to the
// journal when the desktop started the program (standard error is connected
// to it) and to standard error otherwise. Callers keep secrets out of `text`.
// Any thread.
void log_failure(std::string_view text) noexcept;
// A line asked for with --verbose.
void log_detail(std::string_view text) noexcept;

}  // namespace kr
