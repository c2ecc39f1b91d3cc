/*
 * Runs the commands the way the page does: a name and JSON arguments go into dispatch, and the
 * reply is mostly compared as text. AppCommands builds state, news, runtime, monitor environment
 * and command table, and its call() turns the reply callback into a blocking result. DispatchTable
 * covers names, argument errors and reply shapes; other tests cover sequences of commands, the
 * news told to a listener and the start from saved settings. CommandsWithService points the client
 * at a local fake service. Tests that change env_ after the basic setup call make_commands() again
 * before they use the table.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/commands.hpp"
#include "common/runtime.hpp"
#include "config/config.hpp"
#include "fake_service/fake_service.hpp"
#include "support/config_json.hpp"
#include "support/temp_home.hpp"

namespace kr {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using nlohmann::ordered_json;
using shell::ReplyValue;

// Where the service client would go: a closed port on loopback, so a request
// that should never be sent fails at once instead of leaving the machine.
api::ClientSettings loopback_client() {
  api::ClientSettings client;
  client.base_url = "https://127.0.0.1:9";
  client.fallback_base_url = "https://127.0.0.1:9";
  // The short limit and the 10 ms pauses let a failing request end well within the 20 seconds that
  // call() waits.
  client.request_timeout = 2s;
  client.first_retry_pause = 10ms;
  client.second_retry_pause = 10ms;
  return client;
}

// Collects the answers of one call; the test fails on a second answer.
struct Answer {
  std::promise<ReplyValue> promise;
  std::atomic<int> count{0};
};

// Members are destroyed in reverse order of declaration: the command table and the app go before
// the runtime, and the news before the state it was built on. Keep that order when adding members.
class AppCommands : public testing::HomeTest {
 protected:
  void SetUp() override {
    env_.client = loopback_client();
    env_.executor = runtime_.executor();
    // The monitor's checks never reach a service here.
    env_.fetch = [](std::string, std::string) -> asio::awaitable<api::StatusResult> {
      co_return std::unexpected(api::failure("kein Dienst im Test"));
    };
    make_commands();
  }

  // The table as the program fills it, for the environment as it is now.
  void make_commands() {
    app_ = std::make_unique<App>(App{state_, env_, record_, news_});
    commands_ = std::make_unique<shell::Commands>(runtime_.executor());
    add_app_commands(*commands_, *app_);
  }

  void TearDown() override {
    // The stop request goes first so that the monitor can end, then the runtime goes down, and
    // only then are the answers counted, so that a late second answer is included.
    state_.monitor.with([](monitor::MonitorState& m) { monitor::request_stop(m); });
    runtime_.shutdown();
    for (const auto& answer : answers_) EXPECT_EQ(answer->count.load(), 1);
  }

  // Blocks the test thread until the reply arrives, whether dispatch answers at once or a runtime
  // thread does so later. The callback and answers_ share the Answer, so a reply after the timeout
  // still finds a live object and TearDown can check its count.
  ReplyValue call(std::string_view command, const json& args = json::object()) {
    auto answer = std::make_shared<Answer>();
    answers_.push_back(answer);
    auto future = answer->promise.get_future();
    commands_->dispatch(command, args, [answer](ReplyValue value) {
      // fetch_add returns the old value, so only the first reply sets the promise; a second
      // set_value would throw. Another reply just raises the count to 2, which TearDown reports.
      if (answer->count.fetch_add(1) == 0) answer->promise.set_value(std::move(value));
    });
    // A command that is not answered becomes a test failure after 20 seconds instead of a hang.
    if (future.wait_for(20s) != std::future_status::ready) {
      ADD_FAILURE() << command << " was not answered";
      return std::unexpected("(no answer)");
    }
    return future.get();
  }

  AutostartRecord record_{PRODUCT_NAME, "/opt/kr/klivora-rizarozud", {"--minimized"}};
  AppState state_{stats::Stats{}, config::Config{}};
  // News is told at once, on whatever thread made it.
  News news_{state_, [](std::move_only_function<void()> work) { work(); }};
  Runtime runtime_{2};
  monitor::MonitorEnvironment env_;
  std::unique_ptr<App> app_;
  std::unique_ptr<shell::Commands> commands_;
  std::vector<std::shared_ptr<Answer>> answers_;
};

// The prefix tells a text result from an error with the same words. dump() writes compact JSON, so
// a null result reads "result null".
std::string show(const ReplyValue& value) {
  return value ? "result " + value->dump() : "error " + value.error();
}

// Parsed as ordered_json, which keeps the keys in the order written; plain json would sort them
// and hide a wrong order.
ReplyValue result(std::string_view json_text) {
  return ordered_json::parse(json_text);
}

ReplyValue error(std::string text) {
  return std::unexpected(std::move(text));
}

struct Case {
  std::string label;
  std::string command;
  json args;
  ReplyValue expected;
};

// GoogleTest finds this by argument-dependent lookup and shows the label in its messages instead
// of the bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.label;
}

// WithParamInterface adds just the parameter. TestWithParam would bring a second Test base besides
// the one AppCommands already has.
class DispatchTable : public AppCommands, public ::testing::WithParamInterface<Case> {};

// Results are compared in their serialised form, so key order counts.
TEST_P(DispatchTable, Answers) {
  const auto& c = GetParam();
  EXPECT_EQ(show(call(c.command, c.args)), show(c.expected));
}

// The tail of the message comes from the converter itself, run on the same value, so the case
// fixes the prefix put before it but not the converter's wording.
const std::string CONFIG_NUMBER_ERROR =
    "invalid args `config` for command `save_config`: " + config::config_from_json(json(5)).error();

// Each case gets a fresh fixture, which is why get_stats and get_monitor_status can expect zeros
// and nulls. nlohmann::json reads a braced list of pairs that begin with text as an object; empty
// objects and arrays are spelled out, since {} would mean null.
INSTANTIATE_TEST_SUITE_P(
    Bridge, DispatchTable,
    ::testing::Values(
        // Names: exact and case-sensitive.
        Case{"unknown", "restart_browser", json::object(),
             error("Command restart_browser not found")},
        Case{"wrong case", "Load_Config", json::object(), error("Command Load_Config not found")},
        Case{"empty name", "", json::object(), error("Command  not found")},
        Case{"trailing blank", "get_stats ", json::object(), error("Command get_stats  not found")},
        // Conversion: the table's order, the first failure answers.
        Case{"missing config", "save_config", json::object(),
             error("command save_config missing required key config")},
        Case{"config as number", "save_config", {{"config", 5}}, error(CONFIG_NUMBER_ERROR)},
        Case{"text as integer",
             "open_url",
             {{"browserType", 5}, {"url", "x"}},
             error("invalid args `browserType` for command `open_url`: invalid type: integer "
                   "`5`, expected a string")},
        Case{"first argument decides",
             "open_url",
             {{"browserType", true}},
             error("invalid args `browserType` for command `open_url`: invalid type: boolean "
                   "`true`, expected a string")},
        Case{"second key missing",
             "open_url",
             {{"browserType", "custom"}},
             error("command open_url missing required key url")},
        Case{"text as null",
             "kill_browser",
             {{"browserType", nullptr}},
             error("invalid args `browserType` for command `kill_browser`: invalid type: null, "
                   "expected a string")},
        Case{"text as object",
             "kill_browser",
             {{"browserType", json::object()}},
             error("invalid args `browserType` for command `kill_browser`: invalid type: map, "
                   "expected a string")},
        Case{"optional as float",
             "open_url",
             {{"browserType", "custom"}, {"url", "http://127.0.0.1/"}, {"customPath", 1.5}},
             error("invalid args `customPath` for command `open_url`: invalid type: floating "
                   "point `1.5`, expected a string")},
        Case{"optional as array",
             "kill_browser",
             {{"browserType", "custom"}, {"customPath", json::array()}},
             error("invalid args `customPath` for command `kill_browser`: invalid type: "
                   "sequence, expected a string")},
        // Optional text: null and a missing key are the same.
        Case{"custom browser, path null",
             "open_url",
             {{"browserType", "custom"}, {"url", "http://127.0.0.1/"}, {"customPath", nullptr}},
             error("Kein benutzerdefinierter Browser-Pfad angegeben")},
        Case{"custom browser, path missing",
             "open_url",
             {{"browserType", "custom"}, {"url", "http://127.0.0.1/"}},
             error("Kein benutzerdefinierter Browser-Pfad angegeben")},
        Case{"kill custom without path kills nothing",
             "kill_browser",
             {{"browserType", "custom"}},
             result("null")},
        Case{"unknown keys ignored",
             "kill_browser",
             {{"browserType", "custom"}, {"customPath", nullptr}, {"signal", 15}},
             result("null")},
        // Results and their key orders.
        Case{"load_config", "load_config", {{"ignored", 1}}, testing::config_json()},
        Case{"get_stats", "get_stats", json::object(),
             result(R"({"session_start_time":null,"total_restarts":0,"total_checks":0,)"
                    R"("uptime_seconds":0,"history":[]})")},
        Case{"get_timeline", "get_timeline", json::object(), result("[]")},
        Case{"get_monitor_status", "get_monitor_status", json::object(),
             result(R"({"is_running":false,"last_check":null,"last_response":null,)"
                    R"("error":null,"state":"stopped","next_restart":null})")},
        Case{"autostart query", "is_autostart_enabled", json::object(), result("false")},
        Case{"arguments not an object", "is_autostart_enabled", json::array(), result("false")},
        Case{"autostart without .config", "enable_autostart", json::object(),
             error("Fehler beim Aktivieren des Autostarts: No such file or directory")},
        Case{"disable while absent", "disable_autostart", json::object(), result("null")},
        // Task commands read their arguments in the task, with the same texts.
        Case{"check_status without code",
             "check_status",
             {{"username", "anna"}},
             error("command check_status missing required key code")},
        Case{"check_status code as number",
             "check_status",
             {{"username", "anna"}, {"code", 7}},
             error("invalid args `code` for command `check_status`: invalid type: integer `7`, "
                   "expected a string")},
        Case{"start_monitoring browser as number",
             "start_monitoring",
             {{"username", "anna"}, {"code", "c0de"}, {"browser", 1}},
             error("invalid args `browser` for command `start_monitoring`: invalid type: "
                   "integer `1`, expected a string")},
        Case{"start_monitoring empty name",
             "start_monitoring",
             {{"username", ""}, {"code", "c0de"}, {"browser", "firefox"}},
             error("Benutzername und Rizarozud-Code sind erforderlich")}),
    [](const auto& info) {
      std::string name;
      // Test names may hold only letters, digits and underscores: "custom browser, path null"
      // becomes custom_browser__path_null. Labels must still differ after this, because the names
      // must be unique. The cast keeps isalnum defined for negative char values.
      for (const char ch : info.param.label)
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

TEST_F(AppCommands, SaveConfigKeepsTheOldRecordWhenTheArgumentDoesNotConvert) {
  // The five keys of the first version: the later ones keep their defaults.
  const json saved = {{"username", "anna"},  {"rizarozud_code", "c0de"},
                      {"browser", "custom"}, {"custom_browser_path", "/opt/vivaldi/vivaldi-bin"},
                      {"auto_start", false}, {"extra", "ignored"}};
  EXPECT_EQ(show(call("save_config", {{"config", saved}})), "result null");
  // rfind with start 0 can match only at the beginning, so a result of 0 means the text starts
  // with the prefix. The wrong type of username makes the whole save fail, and load_config below
  // must still give the first record.
  EXPECT_EQ(show(call("save_config", {{"config", {{"username", 5}}}}))
                .rfind("error invalid args `config` for command `save_config`: ", 0),
            0u);
  EXPECT_EQ(show(call("load_config")),
            "result " + testing::config_json({{"username", "anna"},
                                              {"rizarozud_code", "c0de"},
                                              {"browser", "custom"},
                                              {"custom_browser_path", "/opt/vivaldi/vivaldi-bin"}})
                            .dump());
}

TEST_F(AppCommands, AutostartRoundTrip) {
  // Enabling does not create this parent folder; without it the command fails as in the table
  // above.
  fs::create_directory(home.path() / ".config");
  EXPECT_EQ(show(call("enable_autostart")), "result null");
  EXPECT_EQ(show(call("is_autostart_enabled")), "result true");
  EXPECT_TRUE(fs::exists(home.path() / ".config/autostart/Klivora Rizarozud.desktop"));
  EXPECT_EQ(show(call("disable_autostart")), "result null");
  EXPECT_EQ(show(call("is_autostart_enabled")), "result false");
}

TEST_F(AppCommands, MonitoringStartsOnceAndStops) {
  // customPath left out is the same as null.
  const json args = {{"username", "anna"}, {"code", "c0de"}, {"browser", "custom"}};
  EXPECT_EQ(show(call("start_monitoring", args)), "result null");
  EXPECT_EQ(show(call("get_monitor_status")),
            R"(result {"is_running":true,"last_check":null,"last_response":null,"error":null,)"
            R"("state":"checking","next_restart":null})");
  // A second start is refused while the first run is active and leaves no entry: the history below
  // holds one start and one stop.
  EXPECT_EQ(show(call("start_monitoring", args)), "error Monitoring läuft bereits");
  EXPECT_EQ(show(call("stop_monitoring")), "result null");
  EXPECT_EQ(call("get_monitor_status").value()["is_running"], false);

  // The auto copies the list out of the parsed temporary; a reference here would dangle once the
  // statement ends.
  const auto history = ordered_json::parse(call("get_stats").value().dump())["history"];
  // The run's first check fails here and may add its error entry anywhere after the start.
  std::vector<std::string> events;
  for (const auto& entry : history) {
    if (entry["event"] != "error") events.push_back(entry["event"]);
  }
  EXPECT_EQ(events, (std::vector<std::string>{"start", "stop"}));
  std::vector<std::string> keys;
  // The start entry comes first whatever the timing of the check, so its keys can be compared in
  // order.
  for (const auto& item : history[0].items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"timestamp", "event", "details"}));
}

// Counts what the page would be told.
struct Told final : NewsListener {
  // Atomic, because news is told here on the thread that made it, which may be one of the
  // runtime's.
  std::atomic<int> stats{0};
  std::atomic<int> monitor{0};
  std::atomic<int> cycles{0};
  void cycle_made(const monitor::CycleReport&) override { ++cycles; }
  void changed(Changes changes) override {
    stats += changes.stats ? 1 : 0;
    monitor += changes.monitor ? 1 : 0;
  }
  // Reads and resets, so that each step sees only the news since the last take().
  std::pair<int, int> take() { return {stats.exchange(0), monitor.exchange(0)}; }
};

TEST_F(AppCommands, EveryChangeOfStatisticsOrMonitorIsTold) {
  Told told;
  news_.listen(told);
  const json start = {{"username", "anna"}, {"code", "c0de"}, {"browser", "firefox"}};
  const json config = {{"config", config::config_to_json(config::Config{})}};
  struct Step {
    std::string command;
    json args;
    std::pair<int, int> told;  // (statistics, monitor)
  };
  // The steps build on each other. The second start is refused because the first still runs, so it
  // tells nothing; stopping adds a history entry and changes the status, hence (1, 1); clearing
  // touches the statistics alone, hence (1, 0). The counters are read right after the reply, so
  // the news has to be told before the command answers.
  for (const auto& step : std::vector<Step>{{"start_monitoring", start, {1, 1}},
                                            {"start_monitoring", start, {0, 0}},
                                            {"get_stats", json::object(), {0, 0}},
                                            {"get_monitor_status", json::object(), {0, 0}},
                                            {"save_config", config, {0, 0}},
                                            {"stop_monitoring", json::object(), {1, 1}},
                                            {"clear_stats", json::object(), {1, 0}}}) {
    call(step.command, step.args);
    EXPECT_EQ(told.take(), step.told) << step.command;
  }
}

TEST_F(AppCommands, CycleNewsKeepsTheOutcomeForTheStatusAndTells) {
  Told told;
  news_.listen(told);
  // Hands prepared reports straight to the news, so times and results are exact and no monitor has
  // to run.
  const auto hook = [this](const monitor::CycleReport& report) { news_.cycle_made(report); };
  monitor::CycleReport failed;
  // This count of seconds since the epoch is 22:13:20 UTC on the day expected below. The second
  // report comes 60 seconds later, so last_check moves to 22:14:20.
  failed.time = std::chrono::system_clock::from_time_t(1700000000);
  failed.result = std::unexpected(api::failure("Verbindungsfehler: weg"));
  hook(failed);
  EXPECT_EQ(told.cycles.exchange(0), 1);
  EXPECT_EQ(show(call("get_monitor_status")),
            R"(result {"is_running":false,"last_check":"2023-11-14T22:13:20Z",)"
            R"("last_response":null,"error":"Verbindungsfehler: weg","state":"stopped",)"
            R"("next_restart":null})");

  api::RizarozudResponse response;
  response.frames = 3;
  monitor::CycleReport answered;
  answered.time = failed.time + 60s;
  answered.result = response;
  // A successful cycle replaces the earlier outcome: last_response is filled and error goes back
  // to null.
  hook(answered);
  EXPECT_EQ(told.cycles.exchange(0), 1);
  const auto status = call("get_monitor_status");
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["last_check"], "2023-11-14T22:14:20Z");
  EXPECT_EQ((*status)["last_response"].dump(), api::to_json(response).dump());
  EXPECT_TRUE((*status)["error"].is_null());
  EXPECT_EQ(status->dump(), monitor_answer(state_).dump());
}

struct SavedStartCase {
  std::string label;
  config::Config config;
  bool starts;
};
void PrintTo(const SavedStartCase& c, std::ostream* out) {
  *out << c.label;
}

class SavedStart : public AppCommands, public ::testing::WithParamInterface<SavedStartCase> {};

TEST_P(SavedStart, StartsOnlyWhenAskedAndComplete) {
  // Goes up only when the saved name and code arrive in the right order, so waiting for 1 also
  // proves that the saved settings reach the check.
  std::atomic<int> checks{0};
  env_.fetch = [&checks](std::string username,
                         std::string code) -> asio::awaitable<api::StatusResult> {
    if (username == "anna" && code == "c0de") ++checks;
    co_return std::unexpected(api::failure("kein Dienst im Test"));
  };
  state_.config.replace(GetParam().config);
  Told told;
  news_.listen(told);
  // Needed because SetUp built the app while fetch was still the fixture's own.
  make_commands();

  EXPECT_EQ(start_saved_monitoring(*app_), GetParam().starts);
  // A refused start must leave no trace: no history entry and no running monitor.
  if (!GetParam().starts) {
    EXPECT_TRUE(state_.stats->copy().history.empty());
    EXPECT_EQ(call("get_monitor_status").value()["is_running"], false);
    return;
  }
  // As the command does: a start entry, then the first check at once.
  const auto started = [&] {
    // The check and its history entry come from the runtime's threads at no fixed moment, so all
    // three conditions are awaited together. The loop below polls up to 1000 times with 10 ms
    // pauses, about ten seconds, and ends as soon as they hold.
    return checks.load() == 1 && told.monitor.load() == 1 &&
           state_.stats->copy().history.size() == 2;
  };
  for (int i = 0; i < 1000 && !started(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(started());
  const auto history = state_.stats->copy().history;
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].event, stats::HistoryEvent::Start);
  // The failed check starts a streak: one error entry.
  EXPECT_EQ(history[1].event, stats::HistoryEvent::Error);
  EXPECT_EQ(history[1].details, "kein Dienst im Test");
  EXPECT_EQ(call("get_monitor_status").value()["is_running"], true);
  // Still one notice of each kind, although the history holds two entries.
  EXPECT_EQ(told.take(), std::pair(1, 1));
}

// The sixth value is the one that asks for the start: not_asked sets the fifth and the seventh but
// not the sixth. The other two refusals do ask for it but leave out the code or the name.
INSTANTIATE_TEST_SUITE_P(
    Settings, SavedStart,
    ::testing::Values(
        SavedStartCase{"asked", {"anna", "c0de", "custom", "/opt/br", false, true, true}, true},
        SavedStartCase{"not_asked", {"anna", "c0de", "firefox", "", true, false, true}, false},
        SavedStartCase{"no_code", {"anna", "", "firefox", "", false, true, true}, false},
        SavedStartCase{"no_name", {"", "c0de", "firefox", "", false, true, true}, false}),
    [](const auto& info) { return info.param.label; });

TEST_F(AppCommands, TestConnectionAnswersFromTheRuntime) {
  // Nothing listens on the loopback port: the answer is the client's error.
  const auto answer = call("test_connection");
  ASSERT_FALSE(answer.has_value());
  EXPECT_FALSE(answer.error().empty());
}

// The task commands against a local fake of the restarter service.
class CommandsWithService : public AppCommands {
 protected:
  // One service is shared by the whole suite, so SetUp resets its scenario and request log before
  // each test.
  static void SetUpTestSuite() { service_ = new testing::FakeService(); }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  void SetUp() override {
    // The base class comes first: it fills env_.client with the loopback addresses, which the
    // service's own then replace. The table is rebuilt last, once the addresses and the CA file
    // are set.
    AppCommands::SetUp();
    service_->set_scenario(json::object());
    service_->clear_requests();
    env_.client.base_url = service_->primary();
    env_.client.fallback_base_url = service_->fallback();
    env_.client.ca_file = service_->ca_file();
    make_commands();
  }
  static inline testing::FakeService* service_ = nullptr;
};

TEST_F(CommandsWithService, CheckStatusAnswersTheResponseRecord) {
  const auto answer = call("check_status", {{"username", "anna"}, {"code", "c0de"}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  std::vector<std::string> keys;
  for (const auto& item : answer->items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "last_time", "now", "timeout_reached",
                                            "surfbar_code", "frames", "raw_response"}));
  // A single request leaves no room for a retry or a second try at the fallback address.
  EXPECT_EQ(service_->requests().size(), 1u);
}

TEST_F(CommandsWithService, RefusedArgumentsSendNoRequest) {
  EXPECT_EQ(show(call("check_status", {{"username", "anna"}})),
            "error command check_status missing required key code");
  // For required text null is a wrong type, unlike for the optional customPath. Both refused calls
  // must fail before the client sends anything, hence the count of zero below.
  EXPECT_EQ(show(call("check_status", {{"code", "c0de"}, {"username", nullptr}})),
            "error invalid args `username` for command `check_status`: invalid type: null, "
            "expected a string");
  EXPECT_EQ(service_->requests().size(), 0u);
}

TEST_F(CommandsWithService, TestConnectionAnswersTheSuccessText) {
  const auto answer = call("test_connection", {{"unused", true}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  ASSERT_TRUE(answer->is_string());
  EXPECT_EQ(answer->get<std::string>().rfind("Verbindung zu ", 0), 0u) << answer->dump();
}

// A task command whose runtime shuts down before the task runs is answered
// all the same, so the page's promise does not stay pending.
TEST(CommandsShutdown, TaskThatNeverRunsIsStillAnswered) {
  testing::TempHome home;
  AppState state{stats::Stats{}, config::Config{}};
  // Held by pointer so that the test can destroy the runtime while the table and the app still
  // exist.
  auto runtime = std::make_unique<Runtime>(1);
  monitor::MonitorEnvironment menv;
  menv.executor = runtime->executor();
  menv.client = loopback_client();
  News news(state, [](std::move_only_function<void()> work) { work(); });
  App app{state, menv, AutostartRecord{PRODUCT_NAME, "/bin/true", {}}, news};
  shell::Commands commands(runtime->executor());
  add_app_commands(commands, app);
  // Shut down before the dispatch, so that the task is handed to a runtime that no longer runs it.
  runtime->shutdown();

  std::vector<ReplyValue> answers;
  commands.dispatch("test_connection", json::object(),
                    [&](ReplyValue value) { answers.push_back(std::move(value)); });
  // Destroying the runtime also drops work that is still queued. The check comes after it, so the
  // cancel answer may arrive during dispatch or here, but must arrive exactly once.
  runtime.reset();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(show(answers[0]), "error Der Befehl test_connection wurde abgebrochen");
}

}  // namespace
}  // namespace kr
