/*
 * Packs one JSON value into a length-prefixed frame, and cuts a byte stream back into such values.
 * One feed() may bring several messages or part of one, so next() has to be repeated until it
 * gives none.
 */
#include "shell/frames.hpp"

#include "common/json_strict.hpp"

namespace kr::shell {

std::expected<std::string, std::string> encode_frame(const nlohmann::ordered_json& message) {
  std::string text;
  try {
    text = message.dump();
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(describe_json_error(error));
  }
  if (text.size() > MAX_FRAME) return std::unexpected("message too long");
  std::string frame(4, '\0');
  const auto size = static_cast<std::uint32_t>(text.size());
  // The highest byte goes first: a text of 258 bytes gets the prefix 0, 0, 1, 2.
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>((size >> (24 - 8 * i)) & 0xFF);
  return frame + text;
}

void FrameReader::feed(std::string_view bytes) {
  // What was handed out goes before the buffer grows again.
  if (start_ > 0 && start_ >= buffer_.size() / 2) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes);
}

std::expected<std::optional<nlohmann::json>, std::string> FrameReader::next() {
  const std::string_view rest = std::string_view(buffer_).substr(start_);
  if (rest.size() < 4) return std::nullopt;
  std::uint32_t size = 0;
  // Without the cast, a byte from 0x80 up would be sign-extended where char is signed and spoil
  // the length.
  for (int i = 0; i < 4; ++i) size = (size << 8) | static_cast<unsigned char>(rest[i]);
  if (size > MAX_FRAME) return std::unexpected("message too long");
  if (rest.size() - 4 < size) return std::nullopt;
  auto message = parse_json_strict(rest.substr(4, size));
  if (!message) return std::unexpected(std::move(message.error()));
  // Moves on only after a good parse, so an error comes back on every further call.
  start_ += 4 + size;
  return std::optional<nlohmann::json>(std::move(*message));
}

}  // namespace kr::shell
