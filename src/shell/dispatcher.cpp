#include "shell/dispatcher.hpp"

#include <memory>
#include <utility>

namespace kr::shell {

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

}  // namespace kr::shell
