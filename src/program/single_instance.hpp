#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <variant>

#include "common/fd.hpp"

namespace kr {

// Two processes on the same home directory would read and write the same
// statistics file from two in-memory records and run two monitor loops that
// kill and relaunch the same browser; so there is one process per home
// directory. The first one listens on an abstract unix socket named after
// the home directory; a later start connects, which asks the first one to
// show its window, and ends.

// The abstract socket name (without the leading NUL) for one home directory.
std::string instance_socket_name(const std::filesystem::path& home);

class InstanceServer {
 public:
  explicit InstanceServer(Fd fd) : fd_(std::move(fd)) {}

  // The listening socket; readable when a later start knocks.
  int fd() const { return fd_.get(); }

  // Accepts the waiting requests without blocking; true when at least one
  // came from a process of our own user (the window should be shown).
  bool accept_requests();

 private:
  Fd fd_;
};

// A later start found the first one and asked it to show its window.
struct ForwardedToRunning {};

// Becomes the one instance for `home`, or forwards to the running one. The
// error names what failed (e.g. the running instance did not answer within
// `patience`).
std::expected<std::variant<InstanceServer, ForwardedToRunning>, std::string> claim_instance(
    const std::filesystem::path& home,
    std::chrono::milliseconds patience = std::chrono::milliseconds(5000));

}  // namespace kr
