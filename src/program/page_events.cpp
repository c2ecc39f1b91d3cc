#include "program/page_events.hpp"

#include <glib.h>

#include <string_view>

#include "app/commands.hpp"
#include "shell/window.hpp"

namespace kr {

struct PageEventsTarget {
  AppState& state;
  shell::MainWindow* window = nullptr;  // read and written on the GTK thread only
};

namespace {

enum class Change { Stats, Monitor };

struct Pending {
  std::shared_ptr<PageEventsTarget> target;
  Change change;
};

gboolean emit_pending(gpointer data) noexcept {
  auto* pending = static_cast<Pending*>(data);
  try {
    auto& target = *pending->target;
    if (!target.window) return G_SOURCE_REMOVE;
    if (pending->change == Change::Stats)
      target.window->emit("stats-changed", stats_answer(target.state));
    else
      target.window->emit("monitor-changed", monitor_answer(target.state));
  } catch (...) {
    // The page misses this one; the next change sends the state again.
  }
  return G_SOURCE_REMOVE;
}

void queue(const std::shared_ptr<PageEventsTarget>& target, Change change) noexcept {
  try {
    // Always through the loop, also on the GTK thread itself: the events
    // then leave in the order the changes were made, behind the answers
    // already on their way.
    g_idle_add_full(G_PRIORITY_DEFAULT, emit_pending, new Pending{target, change},
                    [](gpointer data) { delete static_cast<Pending*>(data); });
  } catch (...) {
  }
}

}  // namespace

PageEvents::PageEvents(AppState& state)
    : target_(std::make_shared<PageEventsTarget>(PageEventsTarget{state})) {}

PageEvents::~PageEvents() {
  target_->window = nullptr;
}

StateListener PageEvents::listener() const {
  return StateListener{
      .stats_changed = [target = target_] { queue(target, Change::Stats); },
      .monitor_changed = [target = target_] { queue(target, Change::Monitor); },
  };
}

void PageEvents::attach(shell::MainWindow* window) noexcept {
  target_->window = window;
}

}  // namespace kr
