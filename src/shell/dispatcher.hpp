#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

namespace kr::shell {

// The interface the shell serves: the bridge hands every call of the page to
// a Dispatcher; the program's is the registry of commands below.

// The answer to one bridge call: a JSON result or the error text. Called
// exactly once, possibly from a runtime thread; the shell marshals it to the
// GTK thread before touching WebKit. The result keeps its keys in the order
// the owning module wrote them (the page's records are shown in that order).
// A task command whose task is destroyed unrun (the runtime shutting down)
// is still answered, with an error text, from the thread that destroys it.
using ReplyValue = std::expected<nlohmann::ordered_json, std::string>;
using Reply = std::function<void(ReplyValue)>;

// What becomes of an event while no page listens for it.
enum class Unheard {
  Lost,   // the state's news: a page made later asks for the state itself
  Waits,  // a request of the tray: a page is made, and it gets it once it listens
};

class Dispatcher {
 public:
  virtual ~Dispatcher() = default;
  virtual void dispatch(std::string_view command, const nlohmann::json& args, Reply reply) = 0;
};

// Answers one call exactly once: the first send() is delivered, later ones are
// dropped, and a guard destroyed unanswered sends `unanswered` as the error,
// so that no promise of the page stays pending. A failing delivery is
// swallowed: there is no second way to the page. Move-only; a moved-from
// guard answers nothing.
class ReplyOnce {
 public:
  ReplyOnce(Reply reply, std::string unanswered);
  ReplyOnce(ReplyOnce&& other) noexcept;
  ReplyOnce(const ReplyOnce&) = delete;
  ReplyOnce& operator=(const ReplyOnce&) = delete;
  ReplyOnce& operator=(ReplyOnce&&) = delete;
  ~ReplyOnce();

  // May be called from any thread.
  void send(ReplyValue value) noexcept;

  // A copyable Reply sharing one guard: its copies may be called from any
  // thread, and when the last copy goes unanswered, `unanswered` is sent.
  static Reply shared(Reply reply, std::string unanswered);

 private:
  Reply reply_;
  std::string unanswered_;
  std::atomic<bool> answered_{false};
};

// Every bridge command in one table: its name, where it runs and what runs.
// Names are compared byte for byte ("Load_Config" is not a command). Every
// call is answered: an unknown name, a handler that throws and a task that
// never runs each get their text.
class Commands final : public Dispatcher {
 public:
  // Runs on the GTK thread, inside dispatch. It answers before it returns,
  // or later from any thread (a write that has to end first); copies of the
  // reply share one answer.
  using AtOnce = std::function<void(const nlohmann::json& args, Reply reply)>;
  // Runs as a task on the runtime; the arguments are the task's own copy.
  // The task outlives the call of this function: let it return a coroutine
  // whose parameters hold what it needs, not one that refers to the
  // function object's captures.
  using Task = std::function<asio::awaitable<ReplyValue>(nlohmann::json args)>;

  explicit Commands(asio::any_io_executor tasks);

  // A second handler for a name replaces the first.
  void add(std::string name, AtOnce handler);
  void add_task(std::string name, Task handler);

  // Calls of names not in the table go to `elsewhere` (the window process
  // hands them to the program); it outlives the table.
  void send_others_to(Dispatcher* elsewhere) { elsewhere_ = elsewhere; }

  void dispatch(std::string_view command, const nlohmann::json& args, Reply reply) override;

 private:
  asio::any_io_executor tasks_;
  Dispatcher* elsewhere_ = nullptr;
  std::map<std::string, std::variant<AtOnce, Task>, std::less<>> table_;
};

}  // namespace kr::shell
