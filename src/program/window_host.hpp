#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "shell/channel.hpp"
#include "shell/dispatcher.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/main_queue.hpp"

namespace kr {

// The window as a process of its own (klivora-rizarozud-window), so that
// WebKit never lives in the process that runs for days. Started when the
// window is shown or a tray event needs the page; it ends by itself once its
// page is released, and a window process that crashes takes nothing with
// it: the next show starts a new one. Its page's calls are answered from
// `commands`; what the page hands over at release is kept here and given to
// the next one. GTK thread only.
class WindowHost {
 public:
  struct Options {
    std::filesystem::path program;  // the window process's executable
    bool automation = false;
    std::optional<std::chrono::milliseconds> release_after;
  };

  WindowHost(shell::Commands& commands, std::shared_ptr<shell::MainQueue> gtk, Options options);
  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;
  ~WindowHost();

  // Shows the window, starting its process when there is none.
  void present() noexcept;
  // A window process without a page (WebDriver attaches to its context).
  void start_hidden() noexcept;
  // Hands an event to the page. Lost without a window process, unless it
  // waits: then a hidden one is started for it.
  void emit(std::string event, const nlohmann::ordered_json& payload = nullptr,
            shell::Unheard unheard = shell::Unheard::Lost) noexcept;

  // Ctrl+Q in the window: the program is to end.
  void on_quit(std::function<void()> quit) { quit_ = std::move(quit); }
  // No tray can bring a hidden window back: closing it minimises it from now on.
  void minimize_on_close() noexcept;

  // Where the window's executable lies: beside this program in a build,
  // ../libexec/klivora-rizarozud/ once installed.
  static std::filesystem::path find_window_program();

 private:
  bool start(bool hidden);
  bool running() const;
  void received(const nlohmann::json& message);
  void resend_unconfirmed();
  static void on_exit(GPid pid, gint status, gpointer self) noexcept;

  shell::Commands& commands_;
  std::shared_ptr<shell::MainQueue> gtk_;
  Options options_;
  std::unique_ptr<shell::Channel> channel_;
  std::uint64_t generation_ = 0;  // of the channel: answers for an older one are dropped
  pid_t pid_ = 0;
  bool released_ = false;                 // its page is gone, the process ends
  nlohmann::json record_;                 // what the last page handed over
  std::vector<std::string> unconfirmed_;  // tray events sent, not yet delivered to the page
  std::function<void()> quit_;
  bool minimize_on_close_ = false;
};

}  // namespace kr
