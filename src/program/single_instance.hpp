#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/fd.hpp"

namespace kr {

// Two processes on the same home directory would read and write the same
// statistics file from two in-memory records and run two monitor loops that
// kill and relaunch the same browser; so there is one process per home
// directory. The first one listens on an abstract unix socket named after
// the home directory; a later start connects, which asks the first one to
// show its window (or to start or stop monitoring), and ends.

// What a later start asks of the first one.
enum class InstanceRequest { Show, Start, Stop };

// The abstract socket name (without the leading NUL) for one home directory.
std::string instance_socket_name(const std::filesystem::path& home);

class InstanceServer {
 public:
  explicit InstanceServer(Fd fd) : fd_(std::move(fd)) {}

  // The listening socket; readable when a later start knocks.
  int fd() const { return fd_.get(); }

  // Accepts the waiting requests of processes of our own user, in the order
  // they came. A knock is answered only once its request line is read, which
  // a later start sends right after connecting; one that says nothing
  // within a moment asks for the window.
  std::vector<InstanceRequest> accept_requests();

 private:
  Fd fd_;
};

// A later start found the first one and asked it to show its window.
struct ForwardedToRunning {};

// Becomes the one instance for `home`, or forwards `request` to the running
// one. The error names what failed (e.g. the running instance did not answer
// within `patience`).
std::expected<std::variant<InstanceServer, ForwardedToRunning>, std::string> claim_instance(
    const std::filesystem::path& home, InstanceRequest request = InstanceRequest::Show,
    std::chrono::milliseconds patience = std::chrono::milliseconds(5000));

}  // namespace kr
