/*
 * Exchanges framed JSON messages over a non-blocking socket, driven by GLib watches. Outgoing
 * frames collect in pending_, and what the socket does not take at once waits for on_writable;
 * incoming bytes pass through reader_, which yields whole messages for on_message_. End of stream,
 * a broken frame or a failed flush leads to end(), after which the invalid fd_ marks the channel
 * as closed.
 */
#include "shell/channel.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <utility>

namespace kr::shell {

Channel::Channel(Fd fd, OnMessage on_message, OnClosed on_closed)
    : fd_(std::move(fd)), on_message_(std::move(on_message)), on_closed_(std::move(on_closed)) {
  if (!fd_.valid()) return;
  const int flags = ::fcntl(fd_.get(), F_GETFL);
  ::fcntl(fd_.get(), F_SETFL, flags | O_NONBLOCK);
  read_source_ = SourceId(g_unix_fd_add(
      fd_.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_readable, this));
}

Channel::~Channel() {
  // Both watches hold a raw `this`, so they must be gone before the members are. on_closed_ is not
  // called on this path.
  read_source_.reset();
  write_source_.reset();
}

// True means the frame was queued on an open channel, not that the peer has read it. A failed
// write can run on_closed_ before this returns.
bool Channel::send(const nlohmann::ordered_json& message) {
  if (!fd_.valid()) return false;
  auto frame = encode_frame(message);
  if (!frame) return false;
  pending_ += *frame;
  flush();
  return fd_.valid();
}

void Channel::flush() {
  while (!pending_.empty() && fd_.valid()) {
    const ssize_t written =
        ::send(fd_.get(), pending_.data(), pending_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (written > 0) {
      // A partial write is normal: with 100 bytes pending and 60 taken, the last 40 stay for the
      // next round.
      pending_.erase(0, static_cast<std::size_t>(written));
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Sends made while the socket is full only lengthen pending_; the watch already waiting
      // serves them all.
      if (!write_source_) {
        write_source_ = SourceId(g_unix_fd_add(fd_.get(), G_IO_OUT, on_writable, this));
      }
      return;
    }
    end();
    return;
  }
  write_source_.reset();
}

// Blocks until pending_ is written, for callers that cannot wait for the loop. An error merely
// stops the writing: the channel is not ended and the unsent bytes stay queued.
void Channel::drain() {
  if (!fd_.valid() || pending_.empty()) return;
  const int flags = ::fcntl(fd_.get(), F_GETFL);
  ::fcntl(fd_.get(), F_SETFL, flags & ~O_NONBLOCK);
  while (!pending_.empty()) {
    const ssize_t written = ::send(fd_.get(), pending_.data(), pending_.size(), MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    pending_.erase(0, static_cast<std::size_t>(written));
  }
  ::fcntl(fd_.get(), F_SETFL, flags);
}

gboolean Channel::on_writable(gint, GIOCondition, gpointer data) noexcept {
  auto* self = static_cast<Channel*>(data);
  // The return value removes this source, so its id is given up first; flush() then sees no watch
  // and can add another.
  self->write_source_.release();
  self->flush();
  // flush() made a new watch if the socket is still full.
  return G_SOURCE_REMOVE;
}

gboolean Channel::on_readable(gint fd, GIOCondition, gpointer data) noexcept {
  auto* self = static_cast<Channel*>(data);
  std::array<char, 65536> buffer{};
  const ssize_t got = ::read(fd, buffer.data(), buffer.size());
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
  if (got <= 0) {
    self->read_source_.release();
    self->end();
    return G_SOURCE_REMOVE;
  }
  self->reader_.feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
  while (true) {
    // An error means the stream cannot be decoded further and ends the channel; an empty result
    // means the next frame is still incomplete, and its bytes wait in reader_.
    auto message = self->reader_.next();
    if (!message) {
      self->read_source_.release();
      self->end();
      return G_SOURCE_REMOVE;
    }
    if (!*message) return G_SOURCE_CONTINUE;
    // The handler may end the channel (and its owner) in turn: nothing of
    // ours is touched after a message that did.
    const bool open = self->fd_.valid();
    if (!open) return G_SOURCE_REMOVE;
    try {
      self->on_message_(std::move(**message));
    } catch (...) {
    }
    if (!self->fd_.valid()) return G_SOURCE_REMOVE;
  }
}

void Channel::end() {
  if (!fd_.valid()) return;
  read_source_.reset();
  write_source_.reset();
  // The channel is closed before on_closed_ runs, so a send() from that callback returns false and
  // a nested end() does nothing.
  fd_.reset();
  pending_.clear();
  if (on_closed_) {
    try {
      std::exchange(on_closed_, {})();
    } catch (...) {
    }
  }
}

// Needs a blocking descriptor, because EAGAIN counts as failure here; the constructor makes its
// descriptor non-blocking, so this comes before it.
std::optional<nlohmann::json> Channel::read_one(int fd) {
  // Exactly one message's bytes: what follows it is the loop's to read.
  const auto read_exactly = [fd](std::string& out, std::size_t count) {
    out.resize(count);
    std::size_t have = 0;
    while (have < count) {
      const ssize_t got = ::read(fd, out.data() + have, count - have);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      have += static_cast<std::size_t>(got);
    }
    return true;
  };
  std::string header;
  if (!read_exactly(header, 4)) return std::nullopt;
  std::uint32_t size = 0;
  // The length is big-endian: bytes 0, 0, 1, 2 give 258. It is checked against MAX_FRAME before
  // the body is allocated.
  for (const char c : header) size = (size << 8) | static_cast<unsigned char>(c);
  if (size > MAX_FRAME) return std::nullopt;
  std::string body;
  if (!read_exactly(body, size)) return std::nullopt;
  FrameReader reader;
  reader.feed(header);
  reader.feed(body);
  auto message = reader.next();
  if (!message || !*message) return std::nullopt;
  return std::move(**message);
}

}  // namespace kr::shell
