// What outlives one page of the window: the record handed over before a
// release, and tray events held back until the next page listens.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "shell/page_session.hpp"

namespace kr::shell {
namespace {

using nlohmann::json;

struct PageSessionTest : testing::Test {
  asio::io_context tasks;
  Commands commands{tasks.get_executor()};
  std::vector<std::string> delivered;
  PageSession session{commands, [this](const std::string& event) { delivered.push_back(event); }};

  ReplyValue call(std::string_view command, const json& args = json::object()) {
    ReplyValue answer = std::unexpected("no answer");
    commands.dispatch(command, args, [&](ReplyValue value) { answer = std::move(value); });
    return answer;
  }
};

TEST_F(PageSessionTest, AnswersItsOwnCommandsBesideTheOthers) {
  commands.add("get_stats", [](const json&, const Reply& reply) {
    reply(nlohmann::ordered_json("from the application"));
  });
  EXPECT_EQ(call("page_state"), nlohmann::ordered_json(nullptr));
  EXPECT_EQ(call("page_listening", {{"event", "tray-start"}}), nlohmann::ordered_json(nullptr));
  EXPECT_TRUE(session.listens("tray-start"));
  EXPECT_FALSE(session.listens("tray-stop"));
  EXPECT_EQ(call("page_listening", json::object()),
            ReplyValue(std::unexpected("page_listening needs an event name")));
  EXPECT_EQ(call("page_listening", {{"event", 3}}),
            ReplyValue(std::unexpected("page_listening needs an event name")));
  EXPECT_EQ(call("get_stats"), nlohmann::ordered_json("from the application"));
}

TEST_F(PageSessionTest, KeepsWhatThePageHandedOverUntilTheNextOne) {
  const json record = {{"username", "anna (unsaved)"}, {"historyOpen", true}};
  EXPECT_TRUE(session.take_collected({{"keep", record}}));
  EXPECT_EQ(call("page_state"), nlohmann::ordered_json(record));

  // Busy: not released now, and the record stays.
  EXPECT_FALSE(session.take_collected({{"busy", true}}));
  // A page without its collector, or an answer of another shape: released,
  // the older record stays.
  for (const json& other : {json::object(), json(nullptr), json("text"), json::array()}) {
    EXPECT_TRUE(session.take_collected(other)) << other;
  }
  EXPECT_EQ(call("page_state"), nlohmann::ordered_json(record));
  // A later page's record replaces it.
  EXPECT_TRUE(session.take_collected({{"keep", {{"username", "berta"}}}}));
  EXPECT_EQ(call("page_state"), nlohmann::ordered_json({{"username", "berta"}}));
}

TEST_F(PageSessionTest, HoldsEventsUntilThePageListensAndKeepsTheirOrder) {
  session.send_when_listening("tray-start");
  session.send_when_listening("tray-stop");
  session.send_when_listening("tray-start");
  EXPECT_TRUE(delivered.empty());

  // Listening for the second only: the first still waits, so nothing overtakes it.
  call("page_listening", {{"event", "tray-stop"}});
  EXPECT_TRUE(delivered.empty());
  call("page_listening", {{"event", "tray-start"}});
  EXPECT_EQ(delivered, (std::vector<std::string>{"tray-start", "tray-stop", "tray-start"}));
  EXPECT_FALSE(session.has_waiting_events());

  // Listened for: at once.
  session.send_when_listening("tray-stop");
  EXPECT_EQ(delivered.back(), "tray-stop");
  EXPECT_EQ(delivered.size(), 4U);
}

TEST_F(PageSessionTest, ANewPageListensToNothingYet) {
  call("page_listening", {{"event", "tray-start"}});
  session.page_gone();
  session.send_when_listening("tray-start");
  EXPECT_TRUE(delivered.empty());
  call("page_listening", {{"event", "tray-start"}});
  EXPECT_EQ(delivered, std::vector<std::string>{"tray-start"});
}

}  // namespace
}  // namespace kr::shell
