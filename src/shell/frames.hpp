#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kr::shell {

// The messages between the program and its window process: one JSON value
// each, behind its length (4 bytes, big-endian), on one stream socket.
inline constexpr std::size_t MAX_FRAME = 16u << 20;

// The bytes of one message; an error when its text is longer than MAX_FRAME
// or is not UTF-8.
std::expected<std::string, std::string> encode_frame(const nlohmann::ordered_json& message);

// Takes the bytes as they arrive and hands out whole messages.
class FrameReader {
 public:
  void feed(std::string_view bytes);
  // The next whole message; none while it is still incomplete. An error
  // (a length past MAX_FRAME, a text that is not one JSON value) ends the
  // channel: what follows cannot be trusted to start a message.
  std::expected<std::optional<nlohmann::json>, std::string> next();

 private:
  std::string buffer_;
  std::size_t start_ = 0;  // where the next message begins
};

}  // namespace kr::shell
