#pragma once

#include "app/problems.hpp"

namespace kr {

// Shows a notice through the session's notification service
// (org.freedesktop.Notifications), with the program's name, icon and
// desktop entry. Without a session bus or a service on it the notice is
// dropped silently. GTK thread.
void send_notice(const Notice& notice) noexcept;

}  // namespace kr
