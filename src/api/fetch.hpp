#pragma once

// How the client's commands make their GETs: each in a short-lived helper
// process (klivora-rizarozud-fetch), waited for on a thread of its own.
// Private to src/api.

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "api/api.hpp"
#include "api/outcome.hpp"

namespace kr::api {

// The configured client of one status check or connection test: the helper
// and what it is told besides the address. Made anew for every call.
struct HttpClient {
  std::filesystem::path helper;
  std::chrono::milliseconds timeout;
  std::optional<std::string> ca_file;
  std::shared_ptr<std::atomic<bool>> abort;
};

// The client, or "HTTP-Client Fehler: {}" when its helper cannot be run.
std::expected<std::shared_ptr<const HttpClient>, std::string> build_http_client(
    const ClientSettings& settings);

// One GET; resumes on the caller's executor with what it produced. Ends the
// helper early when the client's abort flag is set or the runtime shuts
// down (CURLE_ABORTED_BY_CALLBACK). A helper that cannot be started or ends
// without an answer gives CURLE_FAILED_INIT, the description being the
// whole "HTTP-Client Fehler: {}" text.
asio::awaitable<Outcome> transfer(std::shared_ptr<const HttpClient> client, std::string url);

}  // namespace kr::api
