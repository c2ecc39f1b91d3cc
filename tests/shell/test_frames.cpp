/*
 * Checks that FrameReader gives back the messages encode_frame wrote, however the bytes are cut,
 * and that bad input yields an error on either side.
 */
#include <gtest/gtest.h>

#include "shell/frames.hpp"

namespace kr::shell {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Messages arrive in pieces of any size, several in one read.
TEST(Frames, WholeMessagesOutOfAnyPieces) {
  const std::vector<ordered_json> sent{{{"call", 1}, {"command", "get_stats"}},
                                       {{"event", "stats-changed"}, {"payload", "ä€"}},
                                       ordered_json::array()};
  std::string bytes;
  for (const auto& message : sent) bytes += encode_frame(message).value();
  // One and three bytes split even the four-byte length; the full size delivers three messages in
  // one feed.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, bytes.size()}) {
    FrameReader reader;
    std::vector<json> received;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      reader.feed(std::string_view(bytes).substr(at, piece));
      while (auto message = reader.next().value()) received.push_back(*message);
    }
    ASSERT_EQ(received.size(), sent.size()) << piece;
    // Compared as json, where the order of keys does not count.
    for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(received[i], json(sent[i]));
  }
}

TEST(Frames, ALengthPastTheLimitOrABrokenTextEndsTheChannel) {
  FrameReader too_long;
  // The length is big-endian, here 16777217, and is refused before any text arrives.
  too_long.feed(std::string("\x01\x00\x00\x01", 4));
  EXPECT_FALSE(too_long.next());
  FrameReader broken;
  broken.feed(std::string("\x00\x00\x00\x02{]", 6));
  EXPECT_FALSE(broken.next());
  FrameReader twice;
  // 0x0d is 13, the text's length; the repeated key is what fails.
  twice.feed(std::string("\x00\x00\x00\x0d{\"a\":1,\"a\":2}", 17));
  EXPECT_FALSE(twice.next());
  EXPECT_FALSE(encode_frame(ordered_json("\xFF")));
}

}  // namespace
}  // namespace kr::shell
