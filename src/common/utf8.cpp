/*
 * Checks, repairs and decodes UTF-8 held in a string_view. The three public functions share
 * sequence_length, which gives a valid sequence as a positive byte count and a malformed one as a
 * negative count. That count is never zero, so each loop over a text moves forward or returns.
 */
#include "common/utf8.hpp"

#include <cstdint>

namespace kr {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Length of the valid sequence starting at text[i], or the length of the
// maximal ill-formed subpart (at least 1) negated.
int sequence_length(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t b0 = byte(i);
  if (b0 < 0x80) return 1;
  int need = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    // After four lead bytes the second byte has a narrower range: E0 80 and F0 80 would begin
    // overlong forms, ED A0 a surrogate, F4 90 a value above U+10FFFF.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  int taken = 1;
  for (int k = 0; k < need; ++k) {
    const std::size_t pos = i + 1 + static_cast<std::size_t>(k);
    if (pos >= text.size()) return -taken;
    const std::uint8_t b = byte(pos);
    const std::uint8_t l = k == 0 ? lo : 0x80;
    const std::uint8_t h = k == 0 ? hi : 0xBF;
    // The offending byte is not counted, so a caller that goes on reads it again as a possible
    // start: E2 82 41 gives -2, and 41 then stands as "A".
    if (b < l || b > h) return -taken;
    ++taken;
  }
  return taken;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const int n = sequence_length(text, i);
    if (n < 0) return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

// Needs i < text.size(), since the lead byte is read without a bounds check.
char32_t decode_utf8_at(std::string_view text, std::size_t i, std::size_t& length) {
  const int n = sequence_length(text, i);
  if (n < 0) {
    length = static_cast<std::size_t>(-n);
    return 0xFFFD;
  }
  length = static_cast<std::size_t>(n);
  const auto b = [&](std::size_t k) { return char32_t{static_cast<unsigned char>(text[i + k])}; };
  switch (n) {
    case 1:
      return b(0);
    case 2:
      return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
      return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

std::string sanitize_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const int n = sequence_length(text, i);
    if (n > 0) {
      out.append(text.substr(i, static_cast<std::size_t>(n)));
      i += static_cast<std::size_t>(n);
    } else {
      out.append(REPLACEMENT);
      i += static_cast<std::size_t>(-n);
    }
  }
  return out;
}

}  // namespace kr
