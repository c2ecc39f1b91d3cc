/*
 * Holds events back until the page has said it listens for them, and keeps the record one page
 * leaves for the next. Sending and the page_listening command both end in flush(), which checks
 * the queue against the listener names. page_gone() clears those names but leaves the queue and
 * the record alone.
 */
#include "shell/page_session.hpp"

#include <algorithm>
#include <utility>

namespace kr::shell {

PageSession::PageSession(Commands& commands, Deliver deliver) : deliver_(std::move(deliver)) {
  commands.add("page_state", [this](const nlohmann::json&, const Reply& reply) {
    reply(nlohmann::ordered_json(record_));
  });
  commands.add("page_listening", [this](const nlohmann::json& args, const Reply& reply) {
    const auto event = args.find("event");
    if (event == args.end() || !event->is_string()) {
      reply(std::unexpected("page_listening needs an event name"));
      return;
    }
    // Replied to first, so the answer is handed over before any event that this listener sets
    // free.
    reply(nlohmann::ordered_json(nullptr));
    listening(event->get<std::string>());
  });
}

void PageSession::send_when_listening(std::string event) {
  waiting_.push_back(std::move(event));
  flush();
}

bool PageSession::listens(std::string_view event) const {
  return std::ranges::find(listening_, event) != listening_.end();
}

void PageSession::page_gone() noexcept {
  listening_.clear();
}

void PageSession::listening(const std::string& event) {
  if (std::ranges::find(listening_, event) == listening_.end()) listening_.push_back(event);
  flush();
}

void PageSession::flush() {
  // In the order they were sent: one waiting for a listener holds back the
  // later ones ("Starten" then "Stoppen" must not arrive the other way round).
  while (!waiting_.empty() && std::ranges::find(listening_, waiting_.front()) != listening_.end()) {
    // Taken off the queue before the call, so a deliver_ that reaches back into this object does
    // not find it again.
    const std::string event = std::move(waiting_.front());
    waiting_.erase(waiting_.begin());
    deliver_(event);
  }
}

bool PageSession::take_collected(const nlohmann::json& collected) {
  if (!collected.is_object()) return true;
  // Busy wins over keep: {"busy": true, "keep": 1} leaves record_ untouched.
  if (collected.value("busy", false)) return false;
  if (const auto kept = collected.find("keep"); kept != collected.end()) record_ = *kept;
  return true;
}

}  // namespace kr::shell
