#include "api/transfer.hpp"

#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/execution.hpp>
#include <asio/execution_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "common/fill.hpp"

namespace kr::api {
namespace {

// Answers are a few short lines; anything this large is not an answer.
constexpr std::size_t MAX_BODY = 1 << 20;

CURLcode global_init() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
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
  if (state->outcome->body.size() + bytes > MAX_BODY) {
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

}  // namespace

Outcome failed(CURLcode code, std::string description) {
  Outcome outcome;
  outcome.code = code;
  outcome.description = std::move(description);
  return outcome;
}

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
  curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &outcome.os_errno);
  curl_easy_getinfo(h, CURLINFO_SSL_VERIFYRESULT, &outcome.verify_result);
  outcome.body_too_large = state.body_too_large;
  if (rc == CURLE_OK) {
    outcome.response = true;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &outcome.status);
  } else if (state.body_too_large) {
    outcome.description = "answer larger than 1 MiB";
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

asio::awaitable<Outcome> transfer(std::shared_ptr<HttpClient> client, std::string url,
                                  std::shared_ptr<std::atomic<bool>> abort) {
  co_return co_await async_get(std::move(client), std::move(url), std::move(abort),
                               asio::use_awaitable);
}

}  // namespace kr::api
