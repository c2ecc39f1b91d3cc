#include "api/api.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/execution.hpp>
#include <asio/execution_context.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "common/fill.hpp"
#include "common/utf8.hpp"

#ifndef KR_DEFAULT_BASE_URL
#error "KR_DEFAULT_BASE_URL must come from the build"
#endif
#ifndef KR_DEFAULT_FALLBACK_BASE_URL
#error "KR_DEFAULT_FALLBACK_BASE_URL must come from the build"
#endif

namespace kr::api {
namespace {

constexpr std::string_view kMissingCredentials = "Benutzername und Code sind erforderlich";
constexpr std::string_view kAccessDenied =
    "Zugriff verweigert (403) - Benutzername oder Rizarozud-Code falsch";
constexpr std::string_view kTimeout = "Zeitüberschreitung - Server antwortet nicht";
constexpr std::string_view kAllServersFailed = "Verbindung zu allen Servern fehlgeschlagen";
constexpr std::string_view kNoConnection =
    "Keine Verbindung zu Klivora möglich - Prüfe Internetverbindung";
constexpr int kAttemptsPerAddress = 3;
// Answers are a few short lines; anything this large is not an answer.
constexpr std::size_t kMaxBody = 1 << 20;

// ---------------------------------------------------------------- parsing

// Decodes one UTF-8 scalar at text[i] (the text is valid UTF-8).
char32_t decode_at(std::string_view text, std::size_t i, std::size_t& length) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char b0 = b(0);
  if (b0 < 0x80) {
    length = 1;
    return b0;
  }
  if (b0 < 0xE0 && i + 1 < text.size()) {
    length = 2;
    return (char32_t{b0 & 0x1Fu} << 6) | (b(1) & 0x3Fu);
  }
  if (b0 < 0xF0 && i + 2 < text.size()) {
    length = 3;
    return (char32_t{b0 & 0x0Fu} << 12) | (char32_t{b(1) & 0x3Fu} << 6) | (b(2) & 0x3Fu);
  }
  if (i + 3 < text.size()) {
    length = 4;
    return (char32_t{b0 & 0x07u} << 18) | (char32_t{b(1) & 0x3Fu} << 12) |
           (char32_t{b(2) & 0x3Fu} << 6) | (b(3) & 0x3Fu);
  }
  length = 1;
  return 0xFFFD;
}

// The Unicode White_Space property: the service's lines may carry a no-break
// space or an ideographic space as well as ASCII blanks.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = 0;
    if (!is_white_space(decode_at(text, begin, length))) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the lead byte of the last scalar.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t length = 0;
    if (!is_white_space(decode_at(text, start, length))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string_view strip_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

// Strict decimal: an optional sign, then digits only, in range.
template <class Int>
std::optional<Int> parse_decimal(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // from_chars takes "-" but not "+".
  if (text.front() == '+') text.remove_prefix(1);
  Int value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// ----------------------------------------------------------- libcurl edge

struct CurlDeleter {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};

CURLcode global_init() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

// What one GET produced. `response` is set once a final (non-redirect)
// response head arrived, even if reading its body failed afterwards.
struct Outcome {
  CURLcode code = CURLE_OK;
  bool connected = false;  // TCP and TLS were up when the failure came
  std::string description;
  bool response = false;
  long status = 0;
  std::string body;
};

Outcome failed(CURLcode code, std::string description) {
  Outcome outcome;
  outcome.code = code;
  outcome.description = std::move(description);
  return outcome;
}

// Everything the callbacks of one transfer touch.
struct TransferState {
  CURL* handle = nullptr;
  const std::atomic<bool>* abort = nullptr;
  const std::atomic<bool>* stopping = nullptr;
  Outcome* outcome = nullptr;
  bool body_too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto* state = static_cast<TransferState*>(user);
  const std::size_t bytes = size * count;
  if (state->outcome->body.size() + bytes > kMaxBody) {
    state->body_too_large = true;
    return 0;
  }
  try {
    state->outcome->body.append(data, bytes);
  } catch (...) {
    return 0;
  }
  return bytes;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto* state = static_cast<TransferState*>(user);
  const std::string_view line(data, size * count);
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(state->handle, CURLINFO_RESPONSE_CODE, &status);
    // 1xx heads precede the real one; 3xx heads are followed by libcurl, so
    // only a later head counts as the answer.
    if (status >= 200) {
      state->outcome->response = status < 300 || status >= 400;
      state->outcome->status = status;
    }
  }
  return size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
  const auto* state = static_cast<const TransferState*>(user);
  const bool abort = (state->abort != nullptr && state->abort->load()) ||
                     (state->stopping != nullptr && state->stopping->load());
  return abort ? 1 : 0;
}

void replace_all(std::string& text, std::string_view needle, std::string_view replacement) {
  if (needle.empty()) return;
  for (std::size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + replacement.size())) {
    text.replace(at, needle.size(), replacement);
  }
}

// The code is the user's credential and travels in the address: neither may
// reach a text that the page shows.
std::string scrub(std::string description, std::string_view url, std::string_view code) {
  replace_all(description, url, "<Adresse>");
  if (const auto query = url.find('?'); query != std::string_view::npos) {
    replace_all(description, url.substr(query), "");
  }
  replace_all(description, percent_encode(code), "***");
  // A one- or two-letter code would match ordinary words.
  if (code.size() >= 3) replace_all(description, code, "***");
  return description;
}

}  // namespace

class HttpClient {
 public:
  static std::expected<std::shared_ptr<HttpClient>, std::string> create(
      const ClientSettings& settings);

  // Blocking; runs on a transfer thread, never on a runtime worker.
  Outcome get(const std::string& url, const std::atomic<bool>* abort,
              const std::atomic<bool>* stopping);

 private:
  std::unique_ptr<CURL, CurlDeleter> handle_;
  std::unique_ptr<curl_slist, SlistDeleter> headers_;
  std::array<char, CURL_ERROR_SIZE> error_{};
};

std::expected<std::shared_ptr<HttpClient>, std::string> HttpClient::create(
    const ClientSettings& settings) {
  const auto failure = [](std::string_view why) {
    return std::unexpected(fill("HTTP-Client Fehler: {}", {why}));
  };
  if (const CURLcode rc = global_init(); rc != CURLE_OK) return failure(curl_easy_strerror(rc));

  auto client = std::make_shared<HttpClient>();
  client->handle_.reset(curl_easy_init());
  if (!client->handle_) return failure("libcurl-Handle konnte nicht angelegt werden");
  CURL* h = client->handle_.get();

  for (const char* header : {"Accept: */*", "User-Agent:"}) {
    curl_slist* extended = curl_slist_append(client->headers_.get(), header);
    if (extended == nullptr) return failure("Speichermangel");
    static_cast<void>(client->headers_.release());
    client->headers_.reset(extended);
  }

  const long timeout_ms = static_cast<long>(settings.request_timeout.count());
  CURLcode rc = CURLE_OK;
  const auto set = [&](auto option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, option, value);
  };
  set(CURLOPT_ERRORBUFFER, client->error_.data());
  set(CURLOPT_NOSIGNAL, 1L);  // transfers run on their own threads
  set(CURLOPT_TIMEOUT_MS, timeout_ms);
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, 10L);
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(CURLOPT_HTTPGET, 1L);
  set(CURLOPT_HTTPHEADER, client->headers_.get());
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (settings.ca_file) {
    // The given bundle replaces the system store instead of adding to it.
    set(CURLOPT_CAINFO, settings.ca_file->c_str());
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &on_progress);
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_HEADERFUNCTION, &on_header);
  if (rc != CURLE_OK) return failure(curl_easy_strerror(rc));
  return client;
}

Outcome HttpClient::get(const std::string& url, const std::atomic<bool>* abort,
                        const std::atomic<bool>* stopping) {
  Outcome outcome;
  TransferState state{handle_.get(), abort, stopping, &outcome};
  CURL* h = handle_.get();
  error_.fill('\0');
  CURLcode rc = curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_WRITEDATA, &state);
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_HEADERDATA, &state);
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_XFERINFODATA, &state);
  if (rc == CURLE_OK) rc = curl_easy_perform(h);
  outcome.code = rc;
  curl_off_t handshake_done = 0;
  curl_easy_getinfo(h, CURLINFO_APPCONNECT_TIME_T, &handshake_done);
  outcome.connected = handshake_done > 0;
  if (rc == CURLE_OK) {
    outcome.response = true;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &outcome.status);
  } else if (state.body_too_large) {
    outcome.description = "Antwort größer als 1 MiB";
  } else {
    outcome.description = error_[0] != '\0' ? std::string(error_.data()) : curl_easy_strerror(rc);
    while (!outcome.description.empty() && outcome.description.back() == '\n') {
      outcome.description.pop_back();
    }
  }
  return outcome;
}

std::expected<std::shared_ptr<HttpClient>, std::string> build_http_client(
    const ClientSettings& settings) {
  try {
    return HttpClient::create(settings);
  } catch (const std::exception& e) {
    return std::unexpected(fill("HTTP-Client Fehler: {}", {e.what()}));
  }
}

namespace {

// ------------------------------------------------------ transfer threads

// libcurl's easy interface blocks for up to a whole request. Running it on a
// runtime worker would stall every timer and task queued behind it, so each
// transfer gets a thread of its own; the coroutine resumes on its executor
// once the transfer ends. A dedicated fixed pool would make a slow monitor
// check queue a page request behind it; transfers are few and short-lived,
// so a thread per transfer is simplest.
//
// The threads belong to a service of the runtime's execution context: when
// the runtime is destroyed, shutdown() aborts running transfers and joins
// their threads before the context destroys queued handlers, so a completion
// is never posted into a dead context and no thread is ever detached.
class TransferThreads final : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit TransferThreads(asio::execution_context& context)
      : asio::execution_context::service(context) {}
  ~TransferThreads() override { join(take_all()); }

  const std::atomic<bool>& stopping() const { return stopping_; }

  // Throws when no thread can be started.
  void start(std::move_only_function<void()> work) {
    join(take_finished());
    std::scoped_lock lock(mutex_);
    auto worker = workers_.emplace(workers_.end());
    try {
      worker->thread = std::thread([this, worker, work = std::move(work)]() mutable {
        work();
        std::scoped_lock done_lock(mutex_);
        worker->done = true;
      });
    } catch (...) {
      workers_.erase(worker);
      throw;
    }
  }

 private:
  struct Worker {
    std::thread thread;
    bool done = false;
  };

  void shutdown() override {
    stopping_ = true;
    join(take_all());
  }

  std::list<Worker> take_finished() {
    std::list<Worker> finished;
    std::scoped_lock lock(mutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      const auto next = std::next(it);
      if (it->done) finished.splice(finished.end(), workers_, it);
      it = next;
    }
    return finished;
  }

  std::list<Worker> take_all() {
    std::scoped_lock lock(mutex_);
    return std::exchange(workers_, {});
  }

  // Never called with the lock held: a finishing worker takes it.
  static void join(std::list<Worker> workers) {
    for (auto& worker : workers) {
      if (worker.thread.joinable()) worker.thread.join();
    }
  }

  std::mutex mutex_;
  std::list<Worker> workers_;
  std::atomic<bool> stopping_{false};
};

template <class Handler>
struct TransferOp {
  Handler handler;
  std::shared_ptr<HttpClient> client;
  std::string url;
  std::shared_ptr<std::atomic<bool>> abort;
};

// Completes with the Outcome of one GET on the caller's executor.
template <class Token>
auto async_get(std::shared_ptr<HttpClient> client, std::string url,
               std::shared_ptr<std::atomic<bool>> abort, Token&& token) {
  return asio::async_initiate<Token, void(Outcome)>(
      [](auto handler, std::shared_ptr<HttpClient> client, std::string url,
         std::shared_ptr<std::atomic<bool>> abort) {
        auto executor = asio::get_associated_executor(handler);
        // Keeps an io_context's run() alive while the transfer is away.
        auto work = asio::prefer(executor, asio::execution::outstanding_work.tracked);
        auto& threads =
            asio::use_service<TransferThreads>(asio::query(executor, asio::execution::context));
        using Op = TransferOp<decltype(handler)>;
        auto op = std::make_shared<Op>(
            Op{std::move(handler), std::move(client), std::move(url), std::move(abort)});
        const auto complete = [op, work](Outcome outcome) {
          asio::post(work, [op, outcome = std::move(outcome)]() mutable {
            std::move(op->handler)(std::move(outcome));
          });
        };
        try {
          threads.start([op, complete, &threads] {
            Outcome outcome;
            try {
              outcome = op->client->get(op->url, op->abort.get(), &threads.stopping());
            } catch (const std::exception& e) {
              outcome = failed(CURLE_OUT_OF_MEMORY, e.what());
            }
            complete(std::move(outcome));
          });
        } catch (const std::exception& e) {
          complete(failed(CURLE_FAILED_INIT, e.what()));
        }
      },
      token, std::move(client), std::move(url), std::move(abort));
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

std::string client_failure_text(const Outcome& outcome, std::string_view url,
                                std::string_view code) {
  if (outcome.code == CURLE_OPERATION_TIMEDOUT) return std::string(kTimeout);
  return fill("Verbindungsfehler: {}", {scrub(sanitize_utf8(outcome.description), url, code)});
}

std::string status_url(std::string_view base, std::string_view username, std::string_view code) {
  return std::string(base) + "/restarterzugriff?username=" + percent_encode(username) +
         "&code=" + percent_encode(code);
}

std::string strip_trailing_slashes(std::string url) {
  while (url.ends_with('/')) url.pop_back();
  return url;
}

}  // namespace

// ------------------------------------------------------------ public API

ClientSettings ClientSettings::from_environment() {
  ClientSettings settings;
  settings.base_url = KR_DEFAULT_BASE_URL;
  settings.fallback_base_url = KR_DEFAULT_FALLBACK_BASE_URL;
  const auto variable = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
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

std::string percent_encode(std::string_view text) {
  static constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool kept = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                      (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                      byte == '~';
    if (kept) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
  return out;
}

nlohmann::ordered_json to_json(const RizarozudResponse& response) {
  nlohmann::ordered_json json;
  json["id"] = response.id;
  json["last_time"] = response.last_time;
  json["now"] = response.now;
  json["timeout_reached"] = response.timeout_reached;
  json["surfbar_code"] = response.surfbar_code;
  json["frames"] = response.frames;
  json["raw_response"] = response.raw_response;
  return json;
}

RizarozudResponse parse_rizarozud_response(std::string_view body) {
  RizarozudResponse response;
  response.raw_response = std::string(body);
  std::string_view rest = body;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    // The trim below also removes a "\r" that ends the line.
    const std::string_view line = trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);

    const std::size_t equals = line.find('=');
    if (line.empty() || equals == std::string_view::npos) continue;
    const std::string_view key = trim(line.substr(0, equals));
    const std::string_view value = strip_quotes(trim(line.substr(equals + 1)));

    if (key == "ID") {
      if (auto id = parse_decimal<std::int64_t>(value)) response.id = *id;
    } else if (key == "Frames") {
      if (auto frames = parse_decimal<std::int32_t>(value)) response.frames = *frames;
    } else if (key == "Now") {
      response.now = std::string(value);
    } else if (key == "Last_Time") {
      response.last_time = std::string(value);
    } else if (key == "SurfbarCode") {
      response.surfbar_code = std::string(value);
    } else if (key == "Timeout_reached") {
      response.timeout_reached = ascii_lower(value) == "true";
    }
  }
  return response;
}

asio::awaitable<StatusResult> fetch_rizarozud_status(const ClientSettings& settings,
                                                     std::string username, std::string code) {
  if (username.empty() || code.empty()) co_return std::unexpected(std::string(kMissingCredentials));
  auto client = build_http_client(settings);
  if (!client) co_return std::unexpected(client.error());

  const auto executor = co_await asio::this_coro::executor;
  std::string last_error;
  for (const std::string& base : {settings.base_url, settings.fallback_base_url}) {
    const std::string url = status_url(base, username, code);
    for (int attempt = 0; attempt < kAttemptsPerAddress; ++attempt) {
      Outcome outcome = co_await async_get(*client, url, settings.abort, asio::use_awaitable);
      if (outcome.code == CURLE_ABORTED_BY_CALLBACK) {
        co_return std::unexpected(client_failure_text(outcome, url, code));
      }
      if (!outcome.response) {
        last_error = client_failure_text(outcome, url, code);
        if (!is_retryable(outcome) || attempt + 1 == kAttemptsPerAddress) break;
        asio::steady_timer pause(
            executor, attempt == 0 ? settings.first_retry_pause : settings.second_retry_pause);
        asio::error_code ignored;
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        continue;
      }
      if (outcome.status == 403) co_return std::unexpected(std::string(kAccessDenied));
      if (outcome.status < 200 || outcome.status > 299) {
        last_error = fill("Server antwortet mit Status {}", {std::to_string(outcome.status)});
        break;
      }
      if (outcome.code != CURLE_OK) {
        last_error = fill("Antwort konnte nicht gelesen werden: {}",
                          {scrub(sanitize_utf8(outcome.description), url, code)});
        break;
      }
      co_return parse_rizarozud_response(sanitize_utf8(outcome.body));
    }
  }
  if (last_error.empty()) co_return std::unexpected(std::string(kAllServersFailed));
  co_return std::unexpected(std::move(last_error));
}

asio::awaitable<StatusResult> check_status(const ClientSettings& settings, std::string username,
                                           std::string code) {
  co_return co_await fetch_rizarozud_status(settings, std::move(username), std::move(code));
}

asio::awaitable<std::expected<std::string, std::string>> test_connection(
    const ClientSettings& settings) {
  auto client = build_http_client(settings);
  if (!client) co_return std::unexpected(client.error());
  for (const std::string& base : {settings.base_url, settings.fallback_base_url}) {
    const Outcome outcome =
        co_await async_get(*client, base + "/rizarozud", settings.abort, asio::use_awaitable);
    if (outcome.code == CURLE_ABORTED_BY_CALLBACK) break;
    if (outcome.response && (outcome.status == 200 || outcome.status == 403)) {
      co_return fill("Verbindung zu {} erfolgreich (TLS OK)", {base});
    }
  }
  co_return std::unexpected(std::string(kNoConnection));
}

}  // namespace kr::api
