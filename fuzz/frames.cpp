// The window channel's decoding, fed whatever bytes arrive in whatever
// pieces: it hands out whole messages or stops with an error, never reads
// past what it was given, and every message it hands out encodes and
// decodes to itself.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.hpp"
#include "shell/frames.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  kr::shell::FrameReader reader;
  // The first byte chooses the piece size, so messages split anywhere.
  const std::size_t piece = bytes.empty() ? 1 : static_cast<unsigned char>(bytes[0]) % 7 + 1;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    reader.feed(bytes.substr(at, piece));
    while (true) {
      auto message = reader.next();
      if (!message) return 0;
      if (!*message) break;
      const auto frame = kr::shell::encode_frame(nlohmann::ordered_json(**message));
      FUZZ_CHECK(frame.has_value());
      kr::shell::FrameReader again;
      again.feed(*frame);
      const auto back = again.next();
      FUZZ_CHECK(back && *back && **back == **message);
    }
  }
  return 0;
}
