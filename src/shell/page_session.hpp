#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/dispatcher.hpp"

namespace kr::shell {

// What outlives one page of the window: the record the page handed over
// before it was released, and tray events waiting for a page to listen.
// Adds two commands of its own to the table:
//   page_state      answers the kept record (null when there is none)
//   page_listening  {"event": name}: the page has a listener for `name` now
// Display-free; called on the GTK thread only; outlives no table it was
// added to.
class PageSession {
 public:
  // Hands one event to the page's listeners now (the window's own sending).
  using Deliver = std::function<void(const std::string& event)>;

  PageSession(Commands& commands, Deliver deliver);
  PageSession(const PageSession&) = delete;
  PageSession& operator=(const PageSession&) = delete;

  // An event that must reach the page: delivered at once when the page
  // listens for it, else when it starts to.
  void send_when_listening(std::string event);
  // Whether the page has a listener for `event`.
  bool listens(std::string_view event) const;
  // A new page begins (or the old one is gone): it listens to nothing yet.
  void page_gone() noexcept;

  // What the page's collector answered before release: {"keep": record}
  // stores the record; {"busy": true} means the page is in the middle of a
  // sequence and is not released now (false returned); anything else (a
  // page that never registered its collector) keeps the older record.
  bool take_collected(const nlohmann::json& collected);

  bool has_waiting_events() const { return !waiting_.empty(); }

  // The record handed over by an earlier page (the program keeps it while
  // no window process runs), and the one kept now.
  void restore(nlohmann::json record) { record_ = std::move(record); }
  const nlohmann::json& record() const { return record_; }

 private:
  void listening(const std::string& event);
  void flush();

  Deliver deliver_;
  nlohmann::json record_;  // null until a page handed one over
  std::vector<std::string> listening_;
  std::vector<std::string> waiting_;  // in the order they were sent
};

}  // namespace kr::shell
