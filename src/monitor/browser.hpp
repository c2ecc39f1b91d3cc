#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/child_wait.hpp"

namespace kr::monitor {

enum class BrowserKind { Firefox, Chrome, Edge, Custom };

BrowserKind decode_browser_kind(std::string_view browser);

// The patterns handed to pkill, in order.
std::vector<std::string> browser_process_names(BrowserKind kind,
                                               const std::optional<std::string>& custom_path);
// The names a kill looks for, as a person reads them ("firefox, firefox-esr").
std::string tried_names(BrowserKind kind, const std::optional<std::string>& custom_path);
std::string launch_executable(BrowserKind kind, const std::optional<std::string>& custom_path);
std::string surfbar_url(std::string_view base_url, std::string_view username);

// Also the bridge commands of the same names. A failed kill names the last
// pkill that could not be started, or the one that did not end within
// `limit` (it is killed, and no further pkill runs); the command answers null
// all the same.
std::expected<void, std::string> kill_browser(std::string_view browser,
                                              const std::optional<std::string>& custom_path,
                                              std::chrono::milliseconds limit = CHILD_TIME_LIMIT);
std::expected<void, std::string> open_url(std::string_view browser, std::string_view url,
                                          const std::optional<std::string>& custom_path);
// open_url, answering the id of the process started.
std::expected<pid_t, std::string> start_browser(std::string_view browser, std::string_view url,
                                                const std::optional<std::string>& custom_path);

// The arguments that start the browser as an instance of its own on the
// profile in `folder`. A custom program gets the address alone: its options
// cannot be known.
std::vector<std::string> profile_arguments(BrowserKind kind, const std::string& folder,
                                           std::string url);

}  // namespace kr::monitor
