#pragma once

#include <glib.h>

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/fd.hpp"
#include "shell/frames.hpp"
#include "shell/gobject_ptr.hpp"

namespace kr::shell {

// The descriptor the window process finds its channel on.
inline constexpr int WINDOW_CHANNEL_FD = 3;

// One end of the socket between the program and its window process, on the
// default main context: messages are read as they arrive and written as the
// socket takes them, so neither side ever blocks on the other. Ends (once)
// when the other side closes, sends what cannot be read, or the socket fails.
class Channel {
 public:
  using OnMessage = std::function<void(nlohmann::json message)>;
  using OnClosed = std::function<void()>;

  Channel(Fd fd, OnMessage on_message, OnClosed on_closed);
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  ~Channel();

  // Queues a message; false once the channel has ended.
  bool send(const nlohmann::ordered_json& message);
  // Writes what is still queued, waiting for the socket: before the process ends.
  void drain();
  bool open() const { return fd_.valid(); }

  // Reads one whole message from a blocking socket before any loop runs
  // (the window's first message); none when the socket ends first.
  static std::optional<nlohmann::json> read_one(int fd);

 private:
  static gboolean on_readable(gint fd, GIOCondition condition, gpointer self) noexcept;
  static gboolean on_writable(gint fd, GIOCondition condition, gpointer self) noexcept;
  void flush();
  void end();

  Fd fd_;
  OnMessage on_message_;
  OnClosed on_closed_;
  FrameReader reader_;
  std::string pending_;  // bytes the socket has not taken yet
  SourceId read_source_;
  SourceId write_source_;
};

}  // namespace kr::shell
