#include "shell/dispatcher.hpp"

#include <exception>
#include <optional>
#include <utility>

#include <asio/co_spawn.hpp>

#include "common/utf8.hpp"

namespace kr::shell {
namespace {

// A call dropped without an answer (a task destroyed unrun because the
// runtime shuts down, or a spawn that failed) is answered with this text.
std::string cancelled(std::string_view command) {
  return "Der Befehl " + sanitize_utf8(command) + " wurde abgebrochen";
}

std::string internal_error(std::string_view command, const char* what) {
  return "Interner Fehler bei " + sanitize_utf8(command) + ": " + sanitize_utf8(what);
}

// The task owns copies of everything it reads (the handler, the arguments,
// the reply), so it may outlive the registry.
asio::awaitable<void> run_task(Commands::Task task, std::string name, nlohmann::json args,
                               Reply reply) {
  ReplyValue result;
  try {
    result = co_await task(std::move(args));
  } catch (const std::exception& error) {
    result = std::unexpected(internal_error(name, error.what()));
  } catch (...) {
    result = std::unexpected(internal_error(name, "unknown exception"));
  }
  reply(std::move(result));
}

}  // namespace

ReplyOnce::ReplyOnce(Reply reply, std::string unanswered)
    : reply_(std::move(reply)), unanswered_(std::move(unanswered)) {}

ReplyOnce::ReplyOnce(ReplyOnce&& other) noexcept
    : reply_(std::exchange(other.reply_, nullptr)),
      unanswered_(std::move(other.unanswered_)),
      answered_(other.answered_.load()) {}

ReplyOnce::~ReplyOnce() {
  if (!answered_.load() && reply_) send(std::unexpected(std::move(unanswered_)));
}

void ReplyOnce::send(ReplyValue value) noexcept {
  if (answered_.exchange(true)) return;
  // Only the first sender gets here, so the reply is ours to release.
  Reply reply = std::exchange(reply_, nullptr);
  if (!reply) return;
  try {
    reply(std::move(value));
  } catch (...) {
    // The delivery failed; there is no second way to the page.
  }
}

Reply ReplyOnce::shared(Reply reply, std::string unanswered) {
  auto once = std::make_shared<ReplyOnce>(std::move(reply), std::move(unanswered));
  return [once](ReplyValue value) { once->send(std::move(value)); };
}

Commands::Commands(asio::any_io_executor tasks) : tasks_(std::move(tasks)) {}

void Commands::add(std::string name, AtOnce handler) {
  table_.insert_or_assign(std::move(name), std::move(handler));
}

void Commands::add_task(std::string name, Task handler) {
  table_.insert_or_assign(std::move(name), std::move(handler));
}

void Commands::dispatch(std::string_view command, const nlohmann::json& args, Reply reply) {
  // Whichever way the call goes, this one answer is what it gets; a copy
  // destroyed unanswered last sends the cancellation.
  std::optional<Reply> answer;
  try {
    answer = ReplyOnce::shared(std::move(reply), cancelled(command));
    const auto found = table_.find(command);
    if (found == table_.end() && elsewhere_) {
      elsewhere_->dispatch(command, args, *answer);
      return;
    }
    if (found == table_.end()) {
      (*answer)(std::unexpected("Command " + sanitize_utf8(command) + " not found"));
      return;
    }
    if (const auto* at_once = std::get_if<AtOnce>(&found->second)) {
      (*at_once)(args, *answer);
      return;
    }
    // The task reads the arguments itself, as the owners of task commands
    // expect; a task that never runs still answers.
    asio::co_spawn(tasks_, run_task(std::get<Task>(found->second), found->first, args, *answer),
                   [](const std::exception_ptr&) noexcept {});
  } catch (const std::exception& error) {
    if (answer) (*answer)(std::unexpected(internal_error(command, error.what())));
  } catch (...) {
    if (answer) (*answer)(std::unexpected(internal_error(command, "unknown exception")));
  }
}

}  // namespace kr::shell
