// The single-instance guard: one process per home directory.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <variant>

#include <gtest/gtest.h>

#include "common/fd.hpp"
#include "program/single_instance.hpp"

namespace kr {
namespace {

// Gives each test two home directories, a and b, under a root named after the process id and the
// test. Runs side by side therefore never claim the same home, which would make one forward its
// request to the other.
class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("kr-instance-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(root_ / "a");
    std::filesystem::create_directories(root_ / "b");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // Serves requests the way the program's main loop does.
  static std::thread serve(InstanceServer& server, std::vector<InstanceRequest>& heard,
                           std::atomic<bool>& stop) {
    // The thread holds references, so server, heard and stop must outlive it. heard has no lock:
    // the caller may read it only after joining.
    return std::thread([&server, &heard, &stop] {
      while (!stop) {
        // The wait ends after 20 ms so that stop is noticed even when no request comes.
        pollfd p{server.fd(), POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        for (const auto request : server.accept_requests()) heard.push_back(request);
      }
    });
  }

  std::filesystem::path root_;
};

TEST_F(SingleInstance, SecondStartOnTheSameHomeAsksTheFirstToShowItself) {
  auto first = claim_instance(root_ / "a");
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(std::holds_alternative<InstanceServer>(*first));
  auto& server = std::get<InstanceServer>(*first);
  std::vector<InstanceRequest> heard;
  std::atomic<bool> stop{false};
  // Must be running before the later claims, which need an answer from the first instance to count
  // as forwarded.
  std::thread serving = serve(server, heard, stop);

  // The same directory spelled differently is the same home.
  auto second = claim_instance(root_ / "a" / ".." / "a" / "");
  // The launcher's actions reach the running program the same way.
  auto start = claim_instance(root_ / "a", InstanceRequest::Start);
  auto stop_request = claim_instance(root_ / "a", InstanceRequest::Stop);
  // A start that connects and says nothing (an older version) wants the window.
  {
    const Fd silent(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Zeroed, so sun_path begins with a null byte. On Linux that marks an abstract socket name,
    // which is why the name is copied in from index 1.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = instance_socket_name(root_ / "a");
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    // The length covers the family, the null byte and the name, nothing more, because further zero
    // bytes would count as part of an abstract name. A name of 20 bytes gives 2 + 1 + 20 = 23.
    ASSERT_EQ(::connect(silent.get(), reinterpret_cast<const sockaddr*>(&address),
                        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())),
              0);
    pollfd p{silent.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 5000), 1);  // answered after the wait for a request
  }
  // A round already under way still adds its requests before join returns, so heard is complete
  // and no longer written to below.
  stop = true;
  serving.join();
  for (const auto* forwarded : {&second, &start, &stop_request}) {
    ASSERT_TRUE(*forwarded) << forwarded->error();
    EXPECT_TRUE(std::holds_alternative<ForwardedToRunning>(**forwarded));
  }
  // The claims ran one after another, so the order is fixed. The last Show comes from the silent
  // connection.
  EXPECT_EQ(heard, (std::vector<InstanceRequest>{InstanceRequest::Show, InstanceRequest::Start,
                                                 InstanceRequest::Stop, InstanceRequest::Show}));
}

TEST_F(SingleInstance, DifferentHomesRunSideBySide) {
  // Both results stay alive to the end of the test, so the two homes are held at the same time.
  auto a = claim_instance(root_ / "a");
  auto b = claim_instance(root_ / "b");
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(std::holds_alternative<InstanceServer>(*a));
  EXPECT_TRUE(std::holds_alternative<InstanceServer>(*b));
  EXPECT_NE(instance_socket_name(root_ / "a"), instance_socket_name(root_ / "b"));
}

TEST_F(SingleInstance, HomeIsFreeAgainWhenTheFirstEnds) {
  {
    // The inner block destroys the server, and with it the claim, before the home is claimed
    // again.
    auto first = claim_instance(root_ / "a");
    ASSERT_TRUE(first && std::holds_alternative<InstanceServer>(*first));
  }
  auto again = claim_instance(root_ / "a");
  ASSERT_TRUE(again);
  EXPECT_TRUE(std::holds_alternative<InstanceServer>(*again));
}

TEST_F(SingleInstance, SilentFirstInstanceIsAnErrorNotASecondRun) {
  auto first = claim_instance(root_ / "a");
  // The server exists but accept_requests() is never called, so the 200 ms limit has to end the
  // second claim.
  ASSERT_TRUE(first && std::holds_alternative<InstanceServer>(*first));
  // Nobody accepts: the later start must neither hang nor run as well.
  auto second = claim_instance(root_ / "a", InstanceRequest::Show, std::chrono::milliseconds(200));
  EXPECT_FALSE(second);
}

}  // namespace
}  // namespace kr
