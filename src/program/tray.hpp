#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/problems.hpp"

namespace kr {

// What the four menu items do; called on the GTK thread.
struct TrayActions {
  std::function<void()> show;   // "Anzeigen", and a click on the icon
  std::function<void()> start;  // "Starten"
  std::function<void()> stop;   // "Stoppen"
  std::function<void()> quit;   // "Beenden"
  // No desktop panel took the icon within a few seconds of the start (none
  // is running, or the icon could not be registered with it): the window is
  // the only way left to reach the program. Called at most once.
  std::function<void()> unreachable;
};

// Runs the action of the menu item `id`; other ids do nothing.
void run_tray_item(const TrayActions& actions, std::string_view id) noexcept;

// The tray icon with its menu, through the application-indicator library
// loaded at run time. Lives until the program ends.
class Tray {
 public:
  static std::expected<std::unique_ptr<Tray>, std::string> create(TrayActions actions);
  virtual ~Tray() = default;
  // The icon's look (monitoring stopped, running, or running with a
  // problem), the state in words for its tooltip, the menu's first line,
  // and whether monitoring runs ("Starten" or "Stoppen" applies).
  virtual void show_state(TrayState state, std::string_view summary, std::string_view status_line,
                          bool running) = 0;
};

}  // namespace kr
