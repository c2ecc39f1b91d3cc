// The native side's hot spots: the statistics file written after every check,
// the start-up read, the history at its length bound, the parsing of the
// service's answer, percent-encoding, and the page's synchronous bridge calls.
//
//   build/<dir>/bin/bench_core [--benchmark_filter=REGEX]
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "api/api.hpp"
#include "app/app_state.hpp"
#include "app/autostart.hpp"
#include "app/commands.hpp"
#include "common/json_text.hpp"
#include "common/runtime.hpp"
#include "common/url.hpp"
#include "config/config.hpp"
#include "stats/stats.hpp"

namespace {

using kr::stats::HistoryEvent;
using kr::stats::Stats;

// HOME points at a fresh directory for the whole run, so the benchmarks never
// touch the real files of whoever runs them.
class TempHome {
 public:
  TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kr-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
    if (const char* old = std::getenv("HOME")) old_home_ = old;
    ::setenv("HOME", dir_.c_str(), 1);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  ~TempHome() {
    if (old_home_) {
      ::setenv("HOME", old_home_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

 private:
  std::filesystem::path dir_;
  std::optional<std::string> old_home_;
};

// What days of monitoring leave behind: a start, then checks with frame
// counts, a restart now and then, the history at its bound.
Stats full_stats() {
  Stats stats;
  kr::stats::add_history_entry(stats, HistoryEvent::Start, std::nullopt);
  // More additions than the bound holds, so the oldest have already left.
  for (int i = 0; i < 150; ++i) {
    if (i % 25 == 24) {
      kr::stats::add_history_entry(stats, HistoryEvent::Restart, "Browser neu gestartet");
    } else {
      kr::stats::add_history_entry(stats, HistoryEvent::Check,
                                   "Frames: " + std::to_string(1000 + i));
    }
  }
  return stats;
}

constexpr std::string_view TYPICAL_BODY =
    "ID=48213\r\n"
    "Last_Time=2024-05-01 11:58:12\r\n"
    "Now=2024-05-01 12:00:00\r\n"
    "Timeout_reached=FALSE\r\n"
    "SurfbarCode=\"a81f3c9e\"\r\n"
    "Frames=1532\r\n";

void BM_WriteStatsFile(benchmark::State& state) {
  TempHome home;
  const Stats stats = full_stats();
  for (auto _ : state) {
    auto written = kr::stats::write_stats_file(stats);
    if (!written) {
      state.SkipWithError(written.error().c_str());
      break;
    }
  }
}
// Each write is flushed to disk before the rename: wall time is what counts.
BENCHMARK(BM_WriteStatsFile)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_ReadStatsFile(benchmark::State& state) {
  TempHome home;
  if (auto written = kr::stats::write_stats_file(full_stats()); !written) {
    state.SkipWithError(written.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto read = kr::stats::read_stats_file();
    if (!read) {
      state.SkipWithError(read.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(read);
  }
}
BENCHMARK(BM_ReadStatsFile)->Unit(benchmark::kMicrosecond);

void BM_AddHistoryEntryAtBound(benchmark::State& state) {
  Stats stats = full_stats();
  for (auto _ : state) {
    kr::stats::add_history_entry(stats, HistoryEvent::Check, "Frames: 1532");
    benchmark::DoNotOptimize(stats.history.back());
  }
  if (stats.history.size() != kr::stats::MAX_HISTORY) state.SkipWithError("history left its bound");
}
BENCHMARK(BM_AddHistoryEntryAtBound);

void BM_ParseResponse(benchmark::State& state) {
  for (auto _ : state) {
    auto response = kr::api::parse_rizarozud_response(TYPICAL_BODY);
    benchmark::DoNotOptimize(response);
  }
}
BENCHMARK(BM_ParseResponse);

void BM_PercentEncode(benchmark::State& state, std::string text) {
  for (auto _ : state) {
    auto encoded = kr::percent_encode(text);
    benchmark::DoNotOptimize(encoded);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK_CAPTURE(BM_PercentEncode, ascii_name, std::string("surfer_4711"));
BENCHMARK_CAPTURE(BM_PercentEncode, umlauts_and_blanks, std::string("max müller & söhne"));
BENCHMARK_CAPTURE(BM_PercentEncode, code_32_chars, std::string("a81f3c9e-77b2+4d0e/91aa=c5f0&x~"));

// The dispatcher as the shell drives it: parsed arguments in, the reply
// callback called inline for the synchronous commands, the result as the
// text that goes back to the page.
void BM_DispatchRoundTrip(benchmark::State& state, std::string command) {
  TempHome home;
  kr::Runtime runtime(1);
  kr::config::Config config;
  config.username = "max müller";
  config.rizarozud_code = "a81f3c9e";
  kr::AppState app(full_stats(), std::move(config));
  kr::monitor::MonitorEnvironment env;
  env.executor = runtime.executor();
  kr::AutostartRecord autostart{
      std::string(kr::PRODUCT_NAME), "/usr/bin/klivora-rizarozud", {"--minimized"}};
  kr::News news(app, [](std::move_only_function<void()> work) { work(); });
  kr::App commands_app{app, env, autostart, news};
  kr::shell::Commands commands(runtime.executor());
  kr::add_app_commands(commands, commands_app);
  const nlohmann::json args = nlohmann::json::object();

  std::string answer;
  for (auto _ : state) {
    bool answered = false;
    commands.dispatch(command, args, [&](kr::shell::ReplyValue value) {
      answered = value.has_value();
      answer = value ? kr::ascii_json(*value) : value.error();
    });
    if (!answered) {
      state.SkipWithError(("no inline result: " + answer).c_str());
      break;
    }
    benchmark::DoNotOptimize(answer);
  }
  state.counters["reply_bytes"] = static_cast<double>(answer.size());
}
BENCHMARK_CAPTURE(BM_DispatchRoundTrip, get_stats, std::string("get_stats"))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DispatchRoundTrip, load_config, std::string("load_config"))
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
