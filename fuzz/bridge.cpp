// Messages from the page, from the text the script engine makes of them to
// the command's converted arguments: every message is answered exactly once
// with {"ok":true,"value":…} or {"ok":false,"error":"…"} whose JavaScript
// text is ASCII and reads back as the same payload; argument conversion
// gives each value of the right type and the bridge's texts for the others.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/arguments.hpp"
#include "check.hpp"
#include "common/utf8.hpp"
#include "config/config.hpp"
#include "shell/bridge.hpp"
#include "shell/paths.hpp"

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Every argument key of the command table.
constexpr const char* KEYS[] = {"username", "code",       "browser", "browserType",
                                "url",      "customPath", "config"};

// Pages the view may show: ours, with path, query and fragment, and others.
constexpr std::string_view PAGES[] = {
    "klivora://app/",   "klivora://app/index.html?a=1#b", "klivora://app",
    "klivora://apple/", "https://klivora.invalid/",       ""};

const json* find(const json& args, const char* key) {
  const auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

void check_text_args(const std::string& command, const json& args, const char* key) {
  const json* value = find(args, key);
  const std::string missing = "command " + command + " missing required key " + key;
  const std::string invalid =
      "invalid args `" + std::string(key) + "` for command `" + command + "`: invalid type: ";

  const auto text = kr::text_arg(command, args, key);
  if (value != nullptr && value->is_string()) {
    FUZZ_CHECK(text == value->get<std::string>());
  } else if (value == nullptr) {
    FUZZ_CHECK(!text && text.error() == missing);
  } else {
    FUZZ_CHECK(!text && text.error().starts_with(invalid) &&
               text.error().ends_with(", expected a string"));
  }

  const auto optional = kr::optional_text_arg(command, args, key);
  if (value == nullptr || value->is_null()) {
    FUZZ_CHECK(optional && !optional->has_value());
  } else if (value->is_string()) {
    FUZZ_CHECK(optional && *optional == value->get<std::string>());
  } else {
    FUZZ_CHECK(!optional && optional.error().starts_with(invalid));
  }
  if (!text) FUZZ_CHECK(kr::is_valid_utf8(text.error()));
  if (!optional) FUZZ_CHECK(kr::is_valid_utf8(optional.error()));
}

void check_config_arg(const std::string& command, const json& args) {
  const json* value = find(args, "config");
  const auto config = kr::config_arg(command, args, "config");
  if (value == nullptr) {
    FUZZ_CHECK(!config && config.error() == "command " + command + " missing required key config");
    return;
  }
  const auto decoded = kr::config::config_from_json(*value);
  FUZZ_CHECK(config.has_value() == decoded.has_value());
  if (!config) {
    FUZZ_CHECK(config.error() ==
               "invalid args `config` for command `" + command + "`: " + decoded.error());
    return;
  }
  // What load_config hands back decodes to the same record.
  FUZZ_CHECK(kr::config::config_from_json(json(kr::config::config_to_json(*config))) == config);
}

// Converts every argument of the table the way the commands do, then
// answers as often as the name says: not at all (the call is dropped), once,
// or twice (the second answer must be swallowed).
class ConvertingDispatcher final : public kr::shell::Dispatcher {
 public:
  std::vector<std::string> commands;

  void dispatch(std::string_view command, const json& args, kr::shell::Reply reply) override {
    commands.emplace_back(command);
    const std::string name(command);
    FUZZ_CHECK(args.is_object());
    for (const char* key : KEYS) check_text_args(name, args, key);
    check_config_arg(name, args);
    for (std::size_t i = 0; i < command.size() % 3; ++i) reply(ordered_json(args));
  }
};

void check_payload(const ordered_json& payload) {
  FUZZ_CHECK(payload.is_object() && payload.size() == 2);
  FUZZ_CHECK(payload.begin().key() == "ok" && payload["ok"].is_boolean());
  if (payload["ok"].get<bool>()) {
    FUZZ_CHECK(payload.contains("value"));
  } else {
    FUZZ_CHECK(payload.contains("error") && payload["error"].is_string());
  }
  const std::string script_text = kr::shell::to_js_json(payload);
  for (const char c : script_text) FUZZ_CHECK(static_cast<unsigned char>(c) < 0x80);
  FUZZ_CHECK(ordered_json::parse(script_text) == payload);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view page = PAGES[data[0] % std::size(PAGES)];
  // The engine hands over a C string: nothing after a NUL arrives.
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  text = text.substr(0, text.find('\0'));

  const json message = kr::shell::parse_message(text);
  ConvertingDispatcher dispatcher;
  std::vector<ordered_json> delivered;
  kr::shell::handle_message(dispatcher, page, message,
                            [&](ordered_json payload) { delivered.push_back(std::move(payload)); });

  FUZZ_CHECK(delivered.size() == 1);
  check_payload(delivered.front());
  const auto call = kr::shell::decode_call(message);
  if (!kr::shell::is_own_uri(page)) {
    FUZZ_CHECK(dispatcher.commands.empty());
    FUZZ_CHECK(delivered.front()["error"] == "commands are not available to this page");
  } else if (!call) {
    FUZZ_CHECK(dispatcher.commands.empty());
    FUZZ_CHECK(call.error().starts_with("invalid bridge message: "));
    FUZZ_CHECK(delivered.front()["error"] == call.error());
  } else {
    FUZZ_CHECK(dispatcher.commands == std::vector<std::string>{call->command});
    if (call->command.size() % 3 == 0) {
      FUZZ_CHECK(delivered.front()["error"] ==
                 "command " + call->command + " ended without an answer");
    } else {
      FUZZ_CHECK(delivered.front()["value"] == ordered_json(call->args));
    }
  }

  // Events carry any name and payload to the page as ASCII script.
  if (call) {
    for (const char c : kr::shell::event_script(call->command, call->args)) {
      FUZZ_CHECK(static_cast<unsigned char>(c) < 0x80);
    }
  }
  return 0;
}
