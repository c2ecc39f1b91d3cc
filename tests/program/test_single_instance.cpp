// The single-instance guard: one process per home directory.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <variant>

#include <gtest/gtest.h>

#include "program/single_instance.hpp"

namespace kr {
namespace {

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

  // Serves show requests the way the program's main loop does.
  static std::thread serve(InstanceServer& server, std::atomic<int>& shows,
                           std::atomic<bool>& stop) {
    return std::thread([&server, &shows, &stop] {
      while (!stop) {
        pollfd p{server.fd(), POLLIN, 0};
        if (::poll(&p, 1, 20) > 0 && server.accept_requests()) ++shows;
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
  std::atomic<int> shows{0};
  std::atomic<bool> stop{false};
  std::thread serving = serve(server, shows, stop);

  // The same directory spelled differently is the same home.
  auto second = claim_instance(root_ / "a" / ".." / "a" / "");
  stop = true;
  serving.join();
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(std::holds_alternative<ForwardedToRunning>(*second));
  EXPECT_EQ(shows, 1);
}

TEST_F(SingleInstance, DifferentHomesRunSideBySide) {
  auto a = claim_instance(root_ / "a");
  auto b = claim_instance(root_ / "b");
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(std::holds_alternative<InstanceServer>(*a));
  EXPECT_TRUE(std::holds_alternative<InstanceServer>(*b));
  EXPECT_NE(instance_socket_name(root_ / "a"), instance_socket_name(root_ / "b"));
}

TEST_F(SingleInstance, HomeIsFreeAgainWhenTheFirstEnds) {
  {
    auto first = claim_instance(root_ / "a");
    ASSERT_TRUE(first && std::holds_alternative<InstanceServer>(*first));
  }
  auto again = claim_instance(root_ / "a");
  ASSERT_TRUE(again);
  EXPECT_TRUE(std::holds_alternative<InstanceServer>(*again));
}

TEST_F(SingleInstance, SilentFirstInstanceIsAnErrorNotASecondRun) {
  auto first = claim_instance(root_ / "a");
  ASSERT_TRUE(first && std::holds_alternative<InstanceServer>(*first));
  // Nobody accepts: the later start must neither hang nor run as well.
  auto second = claim_instance(root_ / "a", std::chrono::milliseconds(200));
  EXPECT_FALSE(second);
}

}  // namespace
}  // namespace kr
