/*
 * Asks the status service over HTTP whether a user's name and code are accepted, and turns each
 * way this can fail into a German text for the page. A check tries the main address and then the
 * fallback, each with its own attempts, and ends at the first answer that settles the matter.
 * Failures that leave room for hope are kept in one variable, so the text shown is that of the
 * last address tried. Texts that come from the transfer have the address and code removed on the
 * way. Settings start from the build's values and can be overridden by the environment.
 */
#include "api/api.hpp"

#include <cstdlib>
#include <optional>
#include <utility>

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "api/cause.hpp"
#include "api/fetch.hpp"
#include "common/fill.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"
#include "common/url.hpp"
#include "common/utf8.hpp"

#ifndef KR_DEFAULT_BASE_URL
#error "KR_DEFAULT_BASE_URL must come from the build"
#endif
#ifndef KR_DEFAULT_FALLBACK_BASE_URL
#error "KR_DEFAULT_FALLBACK_BASE_URL must come from the build"
#endif

namespace kr::api {
namespace {

constexpr std::string_view MISSING_CREDENTIALS = "Benutzername und Code sind erforderlich";
constexpr std::string_view ACCESS_DENIED =
    "Zugriff verweigert (403) - Benutzername oder Rizarozud-Code falsch";
constexpr std::string_view TIMEOUT = "Zeitüberschreitung - Server antwortet nicht";
constexpr std::string_view ALL_SERVERS_FAILED = "Verbindung zu allen Servern fehlgeschlagen";
constexpr std::string_view NO_CONNECTION =
    "Keine Verbindung zu Klivora möglich - Prüfe Internetverbindung";
// Counted afresh for each address, so one check makes at most 2 * 3 = 6 transfers.
constexpr int ATTEMPTS_PER_ADDRESS = 3;

// The code is the user's credential and travels in the address: neither may
// reach a text that the page shows.
std::string scrub(std::string description, std::string_view url, std::string_view code) {
  // The whole address goes first: if the query were cut out before, the address would no longer
  // match and its host would stay in the text. The second step catches a query quoted without its
  // host.
  replace_all(description, url, "<Adresse>");
  if (const auto query = url.find('?'); query != std::string_view::npos) {
    replace_all(description, url.substr(query), "");
  }
  return hide_secret(std::move(description), code);
}

// Failures worth another attempt on the same address: the connection was
// never established (name lookup, refused or unreachable, TLS handshake
// including certificate checks) or the time limit ran out.
bool is_retryable(const Outcome& outcome) {
  switch (outcome.code) {
    // A reset while the handshake is under way surfaces as a plain
    // send or receive failure.
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      // Once the connection stood, these two codes end the attempts on this address.
      return !outcome.connected;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_OPERATION_TIMEDOUT:
      return true;
    default:
      return false;
  }
}

// The detail is scrubbed in every case, but appears in the shown text only when no German cause is
// known for the outcome.
CheckFailure with_cause(std::string_view form, const Outcome& outcome, std::string_view url,
                        std::string_view code) {
  std::string detail = scrub(sanitize_utf8(outcome.description), url, code);
  std::string text = fill(form, {german_cause(outcome).value_or(detail)});
  return CheckFailure{CheckFailure::Kind::Other, std::move(text), std::move(detail)};
}

CheckFailure client_failure(const Outcome& outcome, std::string_view url, std::string_view code) {
  if (outcome.code == CURLE_OPERATION_TIMEDOUT) {
    return CheckFailure{CheckFailure::Kind::Other, std::string(TIMEOUT),
                        scrub(sanitize_utf8(outcome.description), url, code)};
  }
  return with_cause("Verbindungsfehler: {}", outcome, url, code);
}

// Encoding keeps a name or code from altering the query: the name "a&b" is sent as "a%26b" and
// cannot start a second parameter.
std::string status_url(std::string_view base, std::string_view username, std::string_view code) {
  return std::string(base) + "/restarterzugriff?username=" + percent_encode(username) +
         "&code=" + percent_encode(code);
}

// Paths are appended with their own leading slash, so a base ending in one would give
// "//restarterzugriff".
std::string strip_trailing_slashes(std::string url) {
  while (url.ends_with('/')) url.pop_back();
  return url;
}

}  // namespace

CheckFailure failure(std::string text) {
  return CheckFailure{CheckFailure::Kind::Other, std::move(text), {}};
}

ClientSettings ClientSettings::defaults() {
  ClientSettings settings;
  settings.base_url = KR_DEFAULT_BASE_URL;
  settings.fallback_base_url = KR_DEFAULT_FALLBACK_BASE_URL;
  return settings;
}

std::filesystem::path ClientSettings::default_fetcher() {
  return companion_program("klivora-rizarozud-fetch");
}

ClientSettings ClientSettings::from_environment() {
  ClientSettings settings = defaults();
  const auto variable = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    // A variable set to nothing counts as unset, so it cannot blank out a default address.
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
  };
  if (auto url = variable("KLIVORA_BASE_URL")) settings.base_url = strip_trailing_slashes(*url);
  if (auto url = variable("KLIVORA_FALLBACK_BASE_URL")) {
    settings.fallback_base_url = strip_trailing_slashes(*url);
  }
  settings.ca_file = variable("SSL_CERT_FILE");
  return settings;
}

// The settings are held by reference across every suspension and must outlive the coroutine; name
// and code are owned by it.
asio::awaitable<StatusResult> fetch_rizarozud_status(const ClientSettings& settings,
                                                     std::string username, std::string code) {
  if (username.empty() || code.empty())
    co_return std::unexpected(failure(std::string(MISSING_CREDENTIALS)));
  auto client = build_http_client(settings);
  if (!client) co_return std::unexpected(failure(client.error()));

  const auto executor = co_await asio::this_coro::executor;
  std::optional<CheckFailure> last_error;
  for (const std::string& base : {settings.base_url, settings.fallback_base_url}) {
    const std::string url = status_url(base, username, code);
    for (int attempt = 0; attempt < ATTEMPTS_PER_ADDRESS; ++attempt) {
      Outcome outcome = co_await transfer(*client, url);
      if (outcome.code == CURLE_FAILED_INIT)
        co_return std::unexpected(failure(outcome.description));
      // An aborted transfer ends the whole check, without a further attempt or the fallback.
      if (outcome.code == CURLE_ABORTED_BY_CALLBACK) {
        co_return std::unexpected(client_failure(outcome, url, code));
      }
      if (!outcome.response) {
        last_error = client_failure(outcome, url, code);
        // With three attempts there are two pauses: the first after attempt 0, the second after
        // attempt 1. After attempt 2 the fallback follows at once.
        if (!is_retryable(outcome) || attempt + 1 == ATTEMPTS_PER_ADDRESS) break;
        asio::steady_timer pause(
            executor, attempt == 0 ? settings.first_retry_pause : settings.second_retry_pause);
        asio::error_code ignored;
        // An error of the wait lands in the variable instead of being thrown.
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        continue;
      }
      // A refusal is final, so the fallback is not asked. Testing it before the transfer code
      // means a 403 counts even if its body broke off.
      if (outcome.status == 403) {
        co_return std::unexpected(
            CheckFailure{CheckFailure::Kind::Refused, std::string(ACCESS_DENIED), {}});
      }
      // The server did answer, so a status such as 503 is not retried here but leads to the next
      // address.
      if (outcome.status < 200 || outcome.status > 299) {
        last_error =
            failure(fill("Server antwortet mit Status {}", {std::to_string(outcome.status)}));
        break;
      }
      if (outcome.code != CURLE_OK) {
        last_error = with_cause("Antwort konnte nicht gelesen werden: {}", outcome, url, code);
        break;
      }
      // The parser's result is final, even if it is an error.
      co_return parse_rizarozud_response(sanitize_utf8(outcome.body));
    }
  }
  if (!last_error) co_return std::unexpected(failure(std::string(ALL_SERVERS_FAILED)));
  co_return std::unexpected(std::move(*last_error));
}

// Passes on only the text of a failure; its kind and detail are dropped.
asio::awaitable<std::expected<RizarozudResponse, std::string>> check_status(
    const ClientSettings& settings, std::string username, std::string code) {
  auto result = co_await fetch_rizarozud_status(settings, std::move(username), std::move(code));
  if (!result) co_return std::unexpected(std::move(result.error().text));
  co_return std::move(*result);
}

// Needs no credentials and tries each address once.
asio::awaitable<std::expected<std::string, std::string>> test_connection(
    const ClientSettings& settings) {
  auto client = build_http_client(settings);
  if (!client) co_return std::unexpected(client.error());
  for (const std::string& base : {settings.base_url, settings.fallback_base_url}) {
    const Outcome outcome = co_await transfer(*client, base + "/rizarozud");
    if (outcome.code == CURLE_FAILED_INIT) co_return std::unexpected(outcome.description);
    if (outcome.code == CURLE_ABORTED_BY_CALLBACK) break;
    // A 403 also proves that the server was reached, which is all that is tested here.
    if (outcome.response && (outcome.status == 200 || outcome.status == 403)) {
      co_return fill("Verbindung zu {} erfolgreich (TLS OK)", {base});
    }
  }
  co_return std::unexpected(std::string(NO_CONNECTION));
}

}  // namespace kr::api
