#pragma once

#include <functional>
#include <memory>

namespace kr {

// What the desktop knows of the machine that the monitor should hear of: the
// network coming and going (GIO's network monitor) and the machine waking
// from suspend (logind's PrepareForSleep(false) on the system bus). Without
// a system bus or logind on it, wakes go unheard. GTK thread; the hooks run
// there.
class DesktopWatch {
 public:
  struct Hooks {
    std::function<void(bool available)> network_changed;  // only on a change
    std::function<void()> woke;
  };

  static std::unique_ptr<DesktopWatch> start(Hooks hooks);
  virtual ~DesktopWatch() = default;

  // Whether the desktop reports a network now.
  virtual bool network_available() const = 0;
};

}  // namespace kr
