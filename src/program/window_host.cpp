#include "program/window_host.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "common/paths.hpp"
#include "common/posix.hpp"
#include "common/spawn.hpp"
#include "common/version.hpp"
#include "program/diagnostics.hpp"

namespace kr {
namespace {

constexpr std::string_view WINDOW_PROGRAM = "klivora-rizarozud-window";

}  // namespace

WindowHost::WindowHost(shell::Commands& commands, std::shared_ptr<shell::MainQueue> gtk,
                       Options options)
    : commands_(commands), gtk_(std::move(gtk)), options_(std::move(options)) {}

WindowHost::~WindowHost() {
  // Closing the channel ends the window process; it is not waited for.
  channel_.reset();
}

std::filesystem::path WindowHost::find_window_program() {
  return companion_program(WINDOW_PROGRAM);
}

bool WindowHost::running() const {
  return channel_ && channel_->open() && !released_;
}

void WindowHost::present() noexcept {
  try {
    if (running()) {
      channel_->send({{"present", true}});
      return;
    }
    start(false);
  } catch (...) {
  }
}

void WindowHost::start_hidden() noexcept {
  try {
    if (!running()) start(true);
  } catch (...) {
  }
}

void WindowHost::minimize_on_close() noexcept {
  minimize_on_close_ = true;
  try {
    if (running()) channel_->send({{"minimize_on_close", true}});
  } catch (...) {
  }
}

void WindowHost::emit(std::string event, const nlohmann::ordered_json& payload,
                      shell::Unheard unheard) noexcept {
  try {
    const bool waits = unheard == shell::Unheard::Waits;
    if (!running()) {
      if (!waits || !start(true)) return;
    }
    if (waits) unconfirmed_.push_back(event);
    channel_->send({{"emit", std::move(event)}, {"payload", payload}, {"waits", waits}});
  } catch (...) {
    // An event that cannot be built is lost, like one the page never heard.
  }
}

bool WindowHost::start(bool hidden) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    log_failure("the window cannot be started: " + describe_errno(errno));
    return false;
  }
  Fd ours(ends[0]);
  Fd theirs(ends[1]);
  // Above the number it gets in the child (see SpawnSetup).
  if (theirs.get() <= shell::WINDOW_CHANNEL_FD)
    theirs = Fd(::fcntl(theirs.get(), F_DUPFD_CLOEXEC, 10));

  std::vector<std::string> args;
  if (hidden) args.emplace_back("--hidden");
  if (options_.automation) args.emplace_back("--automation");
  if (options_.release_after)
    args.push_back("--release-after=" + std::to_string(options_.release_after->count()));
  SpawnSetup setup({.channel = theirs.get()});
  const auto pid = setup.spawn(options_.program.string(), std::move(args));
  if (!pid) {
    log_failure("the window cannot be started: " + options_.program.string() + ": " +
                describe_errno(pid.error()));
    return false;
  }

  pid_ = *pid;
  released_ = false;
  ++generation_;
  // Each process is reaped by its own watch, which ends with it.
  g_child_watch_add(*pid, on_exit, this);
  channel_ = std::make_unique<shell::Channel>(
      std::move(ours), [this](nlohmann::json message) { received(message); }, [] {});
  channel_->send({{"hello", {{"record", record_}, {"minimize_on_close", minimize_on_close_}}}});
  return true;
}

void WindowHost::received(const nlohmann::json& message) {
  if (!message.is_object()) return;
  if (const auto kept = message.find("released"); kept != message.end()) {
    // The page is gone and the process ends: what it showed waits for the next one.
    record_ = *kept;
    released_ = true;
    resend_unconfirmed();
    return;
  }
  if (message.contains("quit")) {
    if (quit_) quit_();
    return;
  }
  if (const auto event = message.find("delivered"); event != message.end()) {
    const auto found = std::ranges::find(unconfirmed_, event->get<std::string>());
    if (found != unconfirmed_.end()) unconfirmed_.erase(found);
    return;
  }
  const auto id = message.find("call");
  const auto command = message.find("command");
  if (id == message.end() || !id->is_number_unsigned() || command == message.end() ||
      !command->is_string())
    return;
  const auto number = id->get<std::uint64_t>();
  const auto args = message.value("args", nlohmann::json::object());
  commands_.dispatch(command->get<std::string>(), args,
                     [this, number, generation = generation_, gtk = gtk_](shell::ReplyValue value) {
                       gtk->post([this, number, generation, value = std::move(value)] {
                         if (generation != generation_ || !channel_) return;
                         if (value)
                           channel_->send({{"reply", number}, {"value", *value}});
                         else
                           channel_->send({{"reply", number}, {"error", value.error()}});
                       });
                     });
}

void WindowHost::resend_unconfirmed() {
  // A tray event that reached a window on its way out (or one that died)
  // goes to a new one: the user's click is never lost.
  if (unconfirmed_.empty()) return;
  auto events = std::exchange(unconfirmed_, {});
  if (!start(true)) return;
  for (auto& event : events) {
    unconfirmed_.push_back(event);
    channel_->send({{"emit", event}, {"payload", nullptr}, {"waits", true}});
  }
}

void WindowHost::on_exit(GPid pid, gint status, gpointer data) noexcept {
  auto* self = static_cast<WindowHost*>(data);
  g_spawn_close_pid(pid);
  if (self->pid_ == pid) {
    self->pid_ = 0;
    try {
      self->resend_unconfirmed();
    } catch (...) {
    }
  }
  // A page released ends its process with status 0; anything else is a crash or a kill.
  if (WIFSIGNALED(status)) {
    log_failure("the window process ended by signal " + std::to_string(WTERMSIG(status)) +
                "; the monitor goes on, and the next show starts a new window");
  } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    log_failure("the window process ended with status " + std::to_string(WEXITSTATUS(status)));
  }
}

}  // namespace kr
