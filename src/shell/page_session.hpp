#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/dispatcher.hpp"

namespace kr::shell {

// What outlives one page of the window: the record the page handed over
// before it was released, and tray events waiting for a page to listen.
// Serves two commands of its own in front of the application's dispatcher:
//   page_state      answers the kept record (null when there is none)
//   page_listening  {"event": name}: the page has a listener for `name` now
// Display-free; called on the GTK thread only.
class PageSession final : public Dispatcher {
 public:
  // `deliver` hands one waiting event to the page (the window's emit).
  using Deliver = std::function<void(const std::string& event)>;

  PageSession(Dispatcher& application, Deliver deliver);

  void dispatch(std::string_view command, const nlohmann::json& args, Reply reply) override;

  // An event that must reach the page: delivered at once when the page
  // listens for it, else when it starts to.
  void send_when_listening(std::string event);
  // A new page begins (or the old one is gone): it listens to nothing yet.
  void page_gone() noexcept;

  // What the page's collector answered before release: {"keep": record}
  // stores the record; {"busy": true} means the page is in the middle of a
  // sequence and is not released now (false returned); anything else (a
  // page that never registered its collector) keeps the older record.
  bool take_collected(const nlohmann::json& collected);

  const nlohmann::json& record() const { return record_; }
  bool has_waiting_events() const { return !waiting_.empty(); }

 private:
  void listening(const std::string& event);
  void flush();

  Dispatcher& application_;
  Deliver deliver_;
  nlohmann::json record_;  // null until a page handed one over
  std::vector<std::string> listening_;
  std::vector<std::string> waiting_;  // in the order they were sent
};

}  // namespace kr::shell
