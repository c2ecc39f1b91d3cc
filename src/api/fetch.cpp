#include "api/fetch.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

#include "common/fd.hpp"
#include "common/spawn.hpp"

namespace kr::api {
namespace {

constexpr std::string_view HELPER_NOT_STARTED =
    "HTTP-Client Fehler: Prüfprogramm konnte nicht gestartet werden";
constexpr std::string_view HELPER_WITHOUT_ANSWER =
    "HTTP-Client Fehler: Prüfprogramm ohne Antwort beendet";

// How often a waiting transfer looks at its abort flags.
constexpr std::chrono::milliseconds ABORT_STEP{100};
// Beyond the request's own limit, which the helper keeps: its start and end.
constexpr std::chrono::seconds HELPER_SLACK{10};
// The head line beside the largest body.
constexpr std::size_t MAX_ANSWER = MAX_BODY + 64 * 1024;

using Clock = std::chrono::steady_clock;

// Ends a started helper and reaps it: at once when `kill_it`, else after it
// had a moment to exit by itself. Not yet reaped, its PID is still its own.
void end_helper(pid_t pid, const Fd& pidfd, bool kill_it) {
  if (!kill_it && pidfd.valid()) {
    pollfd ended{pidfd.get(), POLLIN, 0};
    kill_it = ::poll(&ended, 1, 1000) != 1;
  }
  if (kill_it) ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// One GET in a helper process: the request goes to its standard input, the
// outcome comes from its standard output. Blocking, on a transfer thread.
Outcome run_helper(const std::filesystem::path& helper, const FetchRequest& request,
                   const std::atomic<bool>* abort, const std::atomic<bool>& stopping) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    return failed(CURLE_FAILED_INIT, std::string(HELPER_NOT_STARTED));
  Fd ours(ends[0]);
  Fd theirs(ends[1]);
  // Above the numbers it gets in the child (see SpawnSetup).
  if (theirs.get() <= 2) theirs = Fd(::fcntl(theirs.get(), F_DUPFD_CLOEXEC, 3));
  SpawnSetup setup({.input = theirs.get(), .output = theirs.get()});
  const auto pid = setup.spawn(helper.string(), {});
  theirs.reset();
  if (!pid) return failed(CURLE_FAILED_INIT, std::string(HELPER_NOT_STARTED));
  // glibc 2.36 declares pidfd_open without C linkage; -1 on old kernels.
  const Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0)));

  const std::string text = encode_request(request);
  std::string_view unsent = text;
  while (!unsent.empty()) {
    const ssize_t sent = ::send(ours.get(), unsent.data(), unsent.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) break;  // the helper is gone; its end tells the rest
    unsent.remove_prefix(static_cast<std::size_t>(sent));
  }
  ::shutdown(ours.get(), SHUT_WR);

  const auto deadline = Clock::now() + request.timeout + HELPER_SLACK;
  std::string answer;
  char chunk[16 * 1024];
  while (true) {
    if ((abort != nullptr && abort->load()) || stopping.load()) {
      end_helper(*pid, pidfd, true);
      return failed(CURLE_ABORTED_BY_CALLBACK, "Callback aborted");
    }
    if (Clock::now() >= deadline) {
      end_helper(*pid, pidfd, true);
      return failed(CURLE_OPERATION_TIMEDOUT, "the check's helper did not answer in time");
    }
    pollfd readable{ours.get(), POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(ABORT_STEP.count())) <= 0) continue;
    const ssize_t got = ::read(ours.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (answer.size() + static_cast<std::size_t>(got) > MAX_ANSWER) {
      end_helper(*pid, pidfd, true);
      return failed(CURLE_FAILED_INIT, std::string(HELPER_WITHOUT_ANSWER));
    }
    answer.append(chunk, static_cast<std::size_t>(got));
  }
  end_helper(*pid, pidfd, false);
  auto outcome = decode_outcome(answer);
  if (!outcome) return failed(CURLE_FAILED_INIT, std::string(HELPER_WITHOUT_ANSWER));
  return std::move(*outcome);
}

// ------------------------------------------------------ transfer threads

// A transfer waits for its helper for up to a whole request. Waiting on a
// runtime worker would stall every timer and task queued behind it, so each
// transfer gets a thread of its own; the coroutine resumes on its executor
// once the transfer ends. A dedicated fixed pool would make a slow monitor
// check queue a page request behind it; transfers are few and short-lived,
// so a thread per transfer is simplest.
//
// The threads belong to a service of the runtime's execution context: when
// the runtime is destroyed, shutdown() ends running helpers and joins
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
  FetchRequest request;
  std::filesystem::path helper;
  std::shared_ptr<std::atomic<bool>> abort;
};

// Completes with the Outcome of one GET on the caller's executor.
template <class Token>
auto async_get(std::filesystem::path helper, FetchRequest request,
               std::shared_ptr<std::atomic<bool>> abort, Token&& token) {
  return asio::async_initiate<Token, void(Outcome)>(
      [](auto handler, std::filesystem::path helper, FetchRequest request,
         std::shared_ptr<std::atomic<bool>> abort) {
        auto executor = asio::get_associated_executor(handler);
        // Keeps an io_context's run() alive while the transfer is away.
        auto work = asio::prefer(executor, asio::execution::outstanding_work.tracked);
        auto& threads =
            asio::use_service<TransferThreads>(asio::query(executor, asio::execution::context));
        using Op = TransferOp<decltype(handler)>;
        auto op = std::make_shared<Op>(
            Op{std::move(handler), std::move(request), std::move(helper), std::move(abort)});
        const auto complete = [op, work](Outcome outcome) {
          asio::post(work, [op, outcome = std::move(outcome)]() mutable {
            std::move(op->handler)(std::move(outcome));
          });
        };
        try {
          threads.start([op, complete, &threads] {
            Outcome outcome;
            try {
              outcome = run_helper(op->helper, op->request, op->abort.get(), threads.stopping());
            } catch (const std::exception&) {
              outcome = failed(CURLE_FAILED_INIT, std::string(HELPER_NOT_STARTED));
            }
            complete(std::move(outcome));
          });
        } catch (const std::exception&) {
          complete(failed(CURLE_FAILED_INIT, std::string(HELPER_NOT_STARTED)));
        }
      },
      token, std::move(helper), std::move(request), std::move(abort));
}

}  // namespace

std::expected<std::shared_ptr<const HttpClient>, std::string> build_http_client(
    const ClientSettings& settings) {
  if (::access(settings.fetcher.c_str(), X_OK) != 0) {
    return std::unexpected(std::string(HELPER_NOT_STARTED));
  }
  return std::make_shared<const HttpClient>(
      HttpClient{settings.fetcher, settings.request_timeout, settings.ca_file, settings.abort});
}

asio::awaitable<Outcome> transfer(std::shared_ptr<const HttpClient> client, std::string url) {
  FetchRequest request{
      .url = std::move(url), .timeout = client->timeout, .ca_file = client->ca_file};
  co_return co_await async_get(client->helper, std::move(request), client->abort,
                               asio::use_awaitable);
}

}  // namespace kr::api
