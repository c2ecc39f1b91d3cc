#include "shell/dispatcher.hpp"

#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "common/json_text.hpp"

namespace kr::shell {
namespace {

// Marks the bytes of a binary value as JSON text ("JT").
constexpr std::uint64_t JSON_TEXT_SUBTYPE = 0x4a54;

}  // namespace

nlohmann::ordered_json json_text(std::string text) {
  std::vector<std::uint8_t> bytes(text.size());
  std::memcpy(bytes.data(), text.data(), text.size());
  return nlohmann::ordered_json::binary(std::move(bytes), JSON_TEXT_SUBTYPE);
}

std::optional<std::string_view> json_text_of(const nlohmann::ordered_json& value) {
  if (!value.is_binary()) return std::nullopt;
  const auto& bytes = value.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != JSON_TEXT_SUBTYPE) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string page_text(const nlohmann::ordered_json& value) {
  if (const auto text = json_text_of(value)) return std::string(*text);
  return ascii_json(value);
}

ReplyOnce::ReplyOnce(Reply reply, std::string unanswered)
    : reply_(std::move(reply)), unanswered_(std::move(unanswered)) {}

ReplyOnce::ReplyOnce(ReplyOnce&& other) noexcept
    : reply_(std::exchange(other.reply_, nullptr)),
      unanswered_(std::move(other.unanswered_)),
      answered_(other.answered_.load()) {}

ReplyOnce::~ReplyOnce() {
  if (!answered_.load() && reply_) send(std::unexpected(std::move(unanswered_)));
}

void ReplyOnce::send(ReplyValue value) noexcept {
  if (answered_.exchange(true)) return;
  // Only the first sender gets here, so the reply is ours to release.
  Reply reply = std::exchange(reply_, nullptr);
  if (!reply) return;
  try {
    reply(std::move(value));
  } catch (...) {
    // The delivery failed; there is no second way to the page.
  }
}

Reply ReplyOnce::shared(Reply reply, std::string unanswered) {
  auto once = std::make_shared<ReplyOnce>(std::move(reply), std::move(unanswered));
  return [once](ReplyValue value) { once->send(std::move(value)); };
}

}  // namespace kr::shell
