#pragma once

#include <functional>
#include <vector>

#include "app/app_state.hpp"
#include "monitor/monitor.hpp"

namespace kr {

// What changed besides a cycle: the monitor (started or stopped), the
// statistics (an entry added, or all cleared), or both.
struct Changes {
  bool monitor = false;
  bool stats = false;
  bool cleared = false;  // the statistics were cleared ("Zurücksetzen")
};

// Hears the news on the GTK thread, in the order it happened.
class NewsListener {
 public:
  // A cycle of the monitor ended; its outcome is already kept for
  // get_monitor_status.
  virtual void cycle_made(const monitor::CycleReport& report) = 0;
  virtual void changed(Changes changes) = 0;

 protected:
  ~NewsListener() = default;
};

// The one road from whatever changed the state to those who show it (the
// page's events, the problem rule, the tray, the notices): each piece of
// news crosses to the GTK thread in one hand-over and is told there to every
// listener in turn.
class News {
 public:
  // Runs work on the GTK thread, in the order posted (never at once: news
  // told inside a command reaches the page behind that command's answer).
  using Post = std::function<void(std::move_only_function<void()>)>;

  News(AppState& state, Post post);
  News(const News&) = delete;
  News& operator=(const News&) = delete;

  // GTK thread, before any news: heard in the order added; must outlive
  // the posted news (the program drops what is left before its listeners go).
  void listen(NewsListener& listener);

  // Any thread, never under a lock of the state.
  void cycle_made(monitor::CycleReport report) noexcept;
  void changed(Changes changes) noexcept;

 private:
  AppState& state_;
  Post post_;
  std::vector<NewsListener*> listeners_;
};

}  // namespace kr
