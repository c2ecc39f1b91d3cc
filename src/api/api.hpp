#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

namespace kr::api {

// Settings of the implementation: compiled-in defaults (CMake cache
// variables), overridden by the environment, passed explicitly so tests can
// point the client at a local fake service with short limits.
struct ClientSettings {
  std::string base_url;                // BASE_URL: scheme and host, no trailing "/"
  std::string fallback_base_url;       // FALLBACK_BASE_URL
  std::optional<std::string> ca_file;  // SSL_CERT_FILE; else the system store
  std::chrono::milliseconds request_timeout{30'000};
  std::chrono::milliseconds first_retry_pause{1'000};
  std::chrono::milliseconds second_retry_pause{2'000};
  // The program that makes each GET: ours, installed beside the running one.
  std::filesystem::path fetcher = default_fetcher();
  // Set at program exit so that a transfer in progress ends promptly.
  std::shared_ptr<std::atomic<bool>> abort = std::make_shared<std::atomic<bool>>(false);

  // The compiled-in addresses, the system's certificate store.
  static ClientSettings defaults();
  // KLIVORA_BASE_URL, KLIVORA_FALLBACK_BASE_URL, SSL_CERT_FILE over the defaults.
  static ClientSettings from_environment();
  static std::filesystem::path default_fetcher();
};

struct RizarozudResponse {
  std::int64_t id = 0;
  std::string last_time;
  std::string now;
  bool timeout_reached = false;
  std::string surfbar_code;
  std::int32_t frames = 0;
  std::string raw_response;
  bool operator==(const RizarozudResponse&) const = default;
};

nlohmann::ordered_json to_json(const RizarozudResponse& response);
RizarozudResponse parse_rizarozud_response(std::string_view body);  // body is valid UTF-8

// Why a status check failed. `text` is what the window and the notices show:
// the fixed German sentence, with a short German cause where the failure has
// one. `detail` is the client's own English description, scrubbed of the
// address and the code, for the log; empty when the text is all there is.
struct CheckFailure {
  enum class Kind {
    Refused,  // the service refused the user name and code (403)
    Other,
  };
  Kind kind = Kind::Other;
  std::string text;
  std::string detail;
  bool operator==(const CheckFailure&) const = default;
};
// A failure whose text says it all (a fault of the program itself).
CheckFailure failure(std::string text);

using StatusResult = std::expected<RizarozudResponse, CheckFailure>;

// One status check with retries and the fallback address. Runs as a task;
// never blocks a runtime thread while waiting. The coroutine keeps a reference
// to settings: they must outlive the task.
asio::awaitable<StatusResult> fetch_rizarozud_status(const ClientSettings& settings,
                                                     std::string username, std::string code);

// The commands the page calls.
asio::awaitable<std::expected<RizarozudResponse, std::string>> check_status(
    const ClientSettings& settings, std::string username, std::string code);
asio::awaitable<std::expected<std::string, std::string>> test_connection(
    const ClientSettings& settings);

}  // namespace kr::api
