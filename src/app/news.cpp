#include "app/news.hpp"

#include <utility>

namespace kr {
namespace {

// One listener that fails does not keep the news from the others.
template <class Tell>
void tell(NewsListener* listener, Tell&& what) noexcept {
  try {
    what(*listener);
  } catch (...) {
  }
}

}  // namespace

News::News(AppState& state, Post post) : state_(state), post_(std::move(post)) {}

void News::listen(NewsListener& listener) {
  listeners_.push_back(&listener);
}

void News::cycle_made(monitor::CycleReport report) noexcept {
  try {
    post_([this, report = std::move(report)] {
      // Kept first: whoever the listeners tell reads the state with it.
      monitor::record_cycle(state_.monitor, report);
      for (auto* listener : listeners_) tell(listener, [&](auto& l) { l.cycle_made(report); });
    });
  } catch (...) {
    // Out of memory: the listeners miss one cycle; the next one tells the state anew.
  }
}

void News::changed(Changes changes) noexcept {
  try {
    post_([this, changes] {
      for (auto* listener : listeners_) tell(listener, [&](auto& l) { l.changed(changes); });
    });
  } catch (...) {
  }
}

}  // namespace kr
