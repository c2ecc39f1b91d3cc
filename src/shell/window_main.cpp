// The window process: the GTK window with the page, started by the program
// (fd 3 is its channel to it) when the window is shown or a tray event needs
// the page, and ended when its page is released or the program goes. It
// holds nothing the program would miss if it died: the page's calls are the
// program's to answer, and what the page hands over at release goes back.
//
// Messages, program → window: first {"hello": {"record": …}}, then
// {"present": true}, {"emit": name, "payload": …, "waits": bool} and
// {"reply": id, "value": …} or {"reply": id, "error": text}.
// Window → program: {"call": id, "command": name, "args": …},
// {"delivered": name} once a tray event reached the page, and at release
// {"released": record}.
#include <gtk/gtk.h>

#include <charconv>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <asio/io_context.hpp>

#include "common/environment.hpp"
#include "common/translate.hpp"
#include "common/version.hpp"
#include "shell/channel.hpp"
#include "shell/dispatcher.hpp"
#include "shell/main_queue.hpp"
#include "shell/window.hpp"

namespace {

using kr::shell::Reply;
using kr::shell::ReplyValue;

// The page's calls beyond its own two, handed to the program; each answer
// comes back by the call's number.
class ToProgram final : public kr::shell::Dispatcher {
 public:
  explicit ToProgram(kr::shell::Channel*& channel) : channel_(channel) {}

  void dispatch(std::string_view command, const nlohmann::json& args, Reply reply) override {
    const auto id = next_++;
    if (!channel_ || !channel_->send({{"call", id}, {"command", command}, {"args", args}})) {
      reply(std::unexpected("the program does not answer"));
      return;
    }
    waiting_.emplace(id, std::move(reply));
  }

  void answer(const nlohmann::json& message) {
    const auto id = message.find("reply");
    if (id == message.end() || !id->is_number_unsigned()) return;
    const auto found = waiting_.find(id->get<std::uint64_t>());
    if (found == waiting_.end()) return;
    Reply reply = std::move(found->second);
    waiting_.erase(found);
    if (const auto value = message.find("value"); value != message.end()) {
      reply(nlohmann::ordered_json(*value));
    } else {
      const auto error = message.find("error");
      reply(std::unexpected(error != message.end() && error->is_string()
                                ? error->get<std::string>()
                                : std::string("the program does not answer")));
    }
  }

 private:
  kr::shell::Channel*& channel_;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, Reply> waiting_;  // answered as "not answered" when dropped
};

struct Options {
  bool hidden = false;
  bool automation = false;
  std::optional<std::chrono::milliseconds> release_after;
};

std::optional<Options> read_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg == "--hidden") {
      options.hidden = true;
    } else if (arg == "--automation") {
      options.automation = true;
    } else if (arg.starts_with("--release-after=")) {
      const auto value = arg.substr(16);
      long long ms = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), ms);
      if (error != std::errc{} || end != value.data() + value.size() || ms < 0) return std::nullopt;
      options.release_after = std::chrono::milliseconds(ms);
    } else {
      return std::nullopt;
    }
  }
  return options;
}

int run(int argc, char** argv) {
  kr::init_translations();
  const auto options = read_options(argc, argv);
  if (!options) {
    std::fprintf(stderr, "%s-window: started by %s only\n", kr::PROGRAM_NAME, kr::PROGRAM_NAME);
    return 2;
  }
  // What the program had kept of an earlier page comes first.
  const auto hello = kr::shell::Channel::read_one(kr::shell::WINDOW_CHANNEL_FD);
  if (!hello || !hello->is_object() || !hello->contains("hello")) return 1;
  nlohmann::json record = (*hello)["hello"].value("record", nlohmann::json());
  const bool minimize_on_close = (*hello)["hello"].value("minimize_on_close", false);

  g_set_prgname(kr::APP_ID);
  g_set_application_name(kr::PRODUCT_NAME);
  // The window draws nothing with OpenGL (WebKit paints in software), and
  // merely probing for it loads the GL driver stack (Mesa with LLVM, some
  // 30 MB).
  kr::set_own_default("GDK_GL", "disable");
  // WebKit's UI side otherwise polls the system's memory every few seconds
  // to tell its page processes to shed caches; this page is small.
  kr::set_own_default("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1");
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  gdk_set_program_class(kr::APP_ID);
  kr::shell::open_webkit_display_without_gl();

  auto gtk = kr::shell::MainQueue::create();
  // The window runs no tasks of its own: the page's own two commands answer at once.
  asio::io_context no_tasks;
  kr::shell::Commands commands(no_tasks.get_executor());
  kr::shell::Channel* channel = nullptr;
  ToProgram program(channel);
  commands.send_others_to(&program);

  std::unique_ptr<kr::shell::MainWindow> window;
  bool ending = false;
  const auto end = [&] {
    if (std::exchange(ending, true)) return;
    gtk_main_quit();
  };
  kr::shell::Channel link(
      kr::Fd(kr::shell::WINDOW_CHANNEL_FD),
      [&](nlohmann::json message) {
        if (!message.is_object()) return;
        if (message.contains("reply")) {
          program.answer(message);
        } else if (message.contains("present")) {
          if (window) window->present();
        } else if (message.contains("minimize_on_close")) {
          if (window) window->set_close_minimizes(true);
        } else if (const auto event = message.find("emit");
                   event != message.end() && event->is_string() && window) {
          window->emit(
              event->get<std::string>(),
              nlohmann::ordered_json(message.value("payload", nlohmann::json())),
              message.value("waits", false) ? kr::shell::Unheard::Waits : kr::shell::Unheard::Lost);
        }
      },
      end);
  channel = &link;

  kr::shell::WindowOptions window_options;
  window_options.start_hidden = options->hidden;
  window_options.automation = options->automation;
  window_options.release_after = options->release_after;
  window_options.released = [&](const nlohmann::json& kept) {
    link.send({{"released", kept}});
    end();
  };
  window_options.delivered = [&](const std::string& event) { link.send({{"delivered", event}}); };
  window_options.record = std::move(record);
  window_options.quit = [&] { link.send({{"quit", true}}); };
  auto made = kr::shell::MainWindow::create(commands, gtk, std::move(window_options));
  if (!made) {
    std::fprintf(stderr, "%s-window: %s\n", kr::PROGRAM_NAME, made.error().c_str());
    return 1;
  }
  window = std::move(*made);
  window->set_close_minimizes(minimize_on_close);
  if (!ending) gtk_main();

  // What is still to be sent (the released record) goes before the end.
  link.drain();
  channel = nullptr;
  gtk->close();
  window.reset();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (...) {
    return 1;
  }
}
