#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace kr {

// How long the window's page outlives a hidden window by default.
inline constexpr std::chrono::seconds DEFAULT_RELEASE_AFTER{60};

// The delay from KLIVORA_RELEASE_AFTER (`value`, null when unset): a whole
// number of seconds, or "off" to keep the page for the program's life. Unset,
// it is the default, except under automation, where WebDriver holds on to the
// page and only an explicit value releases it. A value that is neither counts
// as unset. None: never released.
std::optional<std::chrono::seconds> release_delay(const char* value, bool automation);

}  // namespace kr
