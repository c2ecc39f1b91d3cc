#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/dispatcher.hpp"

namespace kr::shell {

// Name of the script message handler and of the function through which the
// native side hands events to the injected bridge script.
inline constexpr std::string_view MESSAGE_HANDLER = "krBridge";
inline constexpr std::string_view EMIT_FUNCTION = "__krBridgeEmit";
// Evaluated before a page is released: the JSON text of what the page hands
// over (see PageSession::take_collected), or null from a page that has no
// bridge script.
inline constexpr std::string_view COLLECT_SCRIPT = "window.__krBridgeCollect?.() ?? null";

// The injected bridge script (bridge.js, embedded at build time).
extern const std::string_view BRIDGE_SCRIPT;

struct BridgeCall {
  std::string command;
  nlohmann::json args;  // always an object
};

// The JSON text the script engine made of a message. Text that is not JSON
// gives a discarded value, which decode_call refuses.
nlohmann::json parse_message(std::string_view text);

// A message of the bridge script: {"command": text, "args": object}; missing
// or null args mean no arguments.
std::expected<BridgeCall, std::string> decode_call(const nlohmann::json& message);

// What the bridge script receives: {"ok":true,"value":…} or
// {"ok":false,"error":"…"}; it resolves or rejects the page's promise with it.
// Keys keep the order in which the owning module wrote them.
nlohmann::ordered_json reply_payload(const ReplyValue& result);

// JSON text safe to hand to JavaScript: ASCII only, invalid UTF-8 replaced,
// never throws.
std::string to_js_json(const nlohmann::json& value);
std::string to_js_json(const nlohmann::ordered_json& value);

// The script that delivers one event to the page's listeners.
std::string event_script(std::string_view event, const nlohmann::ordered_json& payload);

// A Reply that hands exactly one reply payload to `deliver`: later calls are
// dropped, and a Reply dropped unanswered (its last copy destroyed) delivers
// an error, so that no promise of the page stays pending. `deliver` may run
// on any thread and must not throw.
using Deliver = std::function<void(nlohmann::ordered_json)>;
Reply answer_once(std::string command, Deliver deliver);

// One message from the page whose view shows `page_uri`: refused unless the
// page is ours, decoded, dispatched; every path ends in exactly one delivery.
void handle_message(Dispatcher& dispatcher, std::string_view page_uri,
                    const nlohmann::json& message, Deliver deliver);

}  // namespace kr::shell
