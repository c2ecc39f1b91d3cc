#pragma once

// How the client's commands make their GETs: each in a short-lived helper
// process (klivora-rizarozud-fetch), waited for on a thread of its own.
// Private to src/api.

#include <string>

#include <asio/awaitable.hpp>

#include "api/api.hpp"
#include "api/outcome.hpp"

namespace kr::api {

// One GET; resumes on the caller's executor with what it produced. Ends the
// helper early when settings.abort is set or the runtime shuts down
// (CURLE_ABORTED_BY_CALLBACK). A helper that cannot be started or ends
// without an answer gives CURLE_FAILED_INIT.
asio::awaitable<Outcome> transfer(const ClientSettings& settings, std::string url);

}  // namespace kr::api
