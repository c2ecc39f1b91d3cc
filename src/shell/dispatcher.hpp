#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kr::shell {

// The interface the shell serves: the bridge hands every call of the page to
// a Dispatcher, which the application implements.

// The answer to one bridge call: a JSON result or the error text. Called
// exactly once, possibly from a runtime thread; the shell marshals it to the
// GTK thread before touching WebKit. The result keeps its keys in the order
// the owning module wrote them (the page's records are shown in that order).
// A task command whose task is destroyed unrun (the runtime shutting down)
// is still answered, with an error text, from the thread that destroys it.
using ReplyValue = std::expected<nlohmann::ordered_json, std::string>;
using Reply = std::function<void(ReplyValue)>;

// A result its command wrote as JSON text itself, in the form of
// common/json_text.hpp: the shell hands the text on as it is. It stands for a
// whole result or event payload, not for a part of a larger tree.
nlohmann::ordered_json json_text(std::string text);
// The text of such a result; nothing for any other value.
std::optional<std::string_view> json_text_of(const nlohmann::ordered_json& value);
// A result as the page receives it: a command's own text as it is, any other
// value in the form of common/json_text.hpp.
std::string page_text(const nlohmann::ordered_json& value);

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

}  // namespace kr::shell
