/*
 * Lets one process per home directory hold an abstract unix socket and passes a later start's
 * request to that holder. Binding the name decides who is first: success yields the server, while
 * a taken name leads to a knock carrying one request line. The holder reads that line when it
 * accepts, and replies with the acknowledgement the knocker waits for. Each end checks that the
 * other belongs to the same user before it sends or reads anything.
 */
#include "program/single_instance.hpp"

#include "common/fd.hpp"
#include "common/posix.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace kr {
namespace {

// Shared by both ends: sent without the terminating NUL, so 6 bytes, and the knocker accepts
// nothing but exactly these.
constexpr char ACK[] = "shown\n";
// How long an accepted knock may take to say what it wants.
constexpr int REQUEST_WAIT_MS = 500;

// The newline marks the end of a request for the reader. The longest line, "start\n", takes 6
// bytes and must stay within the reader's 16-byte buffer.
std::string_view request_line(InstanceRequest request) {
  switch (request) {
    case InstanceRequest::Start:
      return "start\n";
    case InstanceRequest::Stop:
      return "stop\n";
    case InstanceRequest::Show:
      break;
  }
  return "show\n";
}

// The request a knock sent; anything not understood asks for nothing.
std::optional<InstanceRequest> read_request(int fd) {
  char buffer[16] = {};
  std::size_t have = 0;
  // One deadline spans all reads, so a client that sends byte by byte cannot stretch the wait: if
  // 400 ms have passed, the next poll gets at most 100.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(REQUEST_WAIT_MS);
  // A stream may deliver a line in pieces, such as "sta" and then "rt\n", so reading goes on until
  // a newline, a full buffer, the deadline or the end of the stream.
  while (have < sizeof(buffer) && std::memchr(buffer, '\n', have) == nullptr) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = ::read(fd, buffer + have, sizeof(buffer) - have);
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
  }
  // A knock that says nothing is an older start: it wants the window.
  if (have == 0) return InstanceRequest::Show;
  const std::string_view line(buffer, have);
  // The whole text must match: "start" without its newline, or with bytes after it, is no request.
  for (const auto request : {InstanceRequest::Show, InstanceRequest::Start, InstanceRequest::Stop})
    if (line == request_line(request)) return request;
  return std::nullopt;
}

struct Address {
  sockaddr_un addr{};
  socklen_t length = 0;
};

Address address_for(const std::string& name) {
  Address a;
  a.addr.sun_family = AF_UNIX;
  // Abstract namespace: leading NUL, no file on disk, gone with the process.
  const std::size_t n = std::min(name.size(), sizeof(a.addr.sun_path) - 1);
  std::memcpy(a.addr.sun_path + 1, name.data(), n);
  // An abstract name is exactly the bytes this length covers, so trailing zeros must not be
  // counted. A 5-byte name gives the offset of sun_path plus 6, the leading NUL included.
  a.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
  return a;
}

// Abstract names have no file permissions, so the user id is compared instead. A failed lookup
// counts as a foreign user.
bool peer_is_our_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

// NobodyThere lets the claim try again; Refused ends it with an error.
enum class Knock { Answered, NobodyThere, Refused };

// Connects to a running instance, says what it wants and waits for its
// acknowledgement.
Knock knock(const Address& address, InstanceRequest request, std::chrono::milliseconds wait) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return Knock::NobodyThere;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address.addr), address.length) != 0) {
    return Knock::NobodyThere;
  }
  if (!peer_is_our_user(fd.get())) return Knock::Refused;
  const std::string_view line = request_line(request);
  if (::send(fd.get(), line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
    return Knock::Refused;
  pollfd p{fd.get(), POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return Knock::Refused;
  char buffer[sizeof(ACK)] = {};
  const ssize_t n = ::read(fd.get(), buffer, sizeof(buffer) - 1);
  return n > 0 && std::string_view(buffer, static_cast<std::size_t>(n)) == ACK ? Knock::Answered
                                                                               : Knock::Refused;
}

}  // namespace

// Resolving symlinks and dot segments first gives different spellings of one directory the same
// name. If that fails, the path is hashed as given.
std::string instance_socket_name(const std::filesystem::path& home) {
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(home, ec);
  if (ec) canonical = home;
  // FNV-1a: stable across builds and runs, unlike std::hash.
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : canonical.string()) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  // 16 hex digits and the terminating NUL.
  char hex[17];
  std::snprintf(hex, sizeof(hex), "%016llx", static_cast<unsigned long long>(hash));
  return "klivora-rizarozud/" + std::to_string(::getuid()) + "/" + hex;
}

std::vector<InstanceRequest> InstanceServer::accept_requests() {
  std::vector<InstanceRequest> requests;
  for (;;) {
    // The listening socket is non-blocking, so accept fails once the queue is empty and the loop
    // ends instead of stalling the caller.
    Fd client(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (client.get() < 0) break;
    if (!peer_is_our_user(client.get())) continue;
    const auto request = read_request(client.get());
    // Closing without an acknowledgement makes the knocker report a refusal.
    if (!request) continue;
    requests.push_back(*request);
    // A knocking process that already gave up must not kill us.
    (void)::send(client.get(), ACK, sizeof(ACK) - 1, MSG_NOSIGNAL);
  }
  return requests;
}

std::expected<std::variant<InstanceServer, ForwardedToRunning>, std::string> claim_instance(
    const std::filesystem::path& home, InstanceRequest request,
    std::chrono::milliseconds patience) {
  const Address address = address_for(instance_socket_name(home));
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) {
      return std::unexpected(std::string("cannot create a socket: ") + describe_errno(errno));
    }
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address.addr), address.length) == 0) {
      if (::listen(fd.get(), 8) != 0) {
        return std::unexpected(std::string("cannot listen: ") + describe_errno(errno));
      }
      return InstanceServer(std::move(fd));
    }
    if (errno != EADDRINUSE) {
      return std::unexpected(std::string("cannot bind the instance socket: ") +
                             describe_errno(errno));
    }
    // Can be negative after a slow round; it is raised to zero below because poll takes a negative
    // timeout as waiting forever.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Between bind and listen of the first instance a connect is refused, and
    // a first instance that just ended frees the name: try both again.
    switch (knock(address, request, std::max(left, std::chrono::milliseconds(0)))) {
      case Knock::Answered:
        return ForwardedToRunning{};
      case Knock::Refused:
        return std::unexpected("another instance runs for this home directory but did not answer");
      case Knock::NobodyThere:
        break;
    }
    // Checked after the attempt, so even zero patience gets one bind and one knock.
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected("another instance holds this home directory but cannot be reached");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace kr
