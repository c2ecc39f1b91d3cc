// Soak of the monitor loop: thousands of cycles against the local fake
// service, a browser restart in every 10th, in one process. Prints what the
// process holds a few cycles after the baseline and near the end, and fails
// when anything grew beyond its bound.
//
//   soak_monitor [--cycles N] [--baseline N] [--interval-ms N]
//
// Runs the real pkill on a stand-in browser: start it only as PID 1 of a
// private PID namespace (scripts/in-pid-namespace), as bench/soak does.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include "api/api.hpp"
#include "common/runtime.hpp"
#include "fake_service/fake_service.hpp"
#include "monitor/monitor.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the process holds at one moment.
struct Sample {
  long rss_kib = 0;
  long heap_bytes = 0;  // malloc's bytes in use (mallinfo2)
  long descriptors = 0;
  long threads = 0;
  long children = 0;
  long zombies = 0;
};

long status_field(std::string_view key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key)) return std::strtol(line.c_str() + key.size(), nullptr, 10);
  }
  return -1;
}

Sample sample() {
  Sample s;
  s.rss_kib = status_field("VmRSS:");
  s.threads = status_field("Threads:");
  s.heap_bytes = static_cast<long>(mallinfo2().uordblks);
  for ([[maybe_unused]] const auto& fd : fs::directory_iterator("/proc/self/fd")) ++s.descriptors;
  --s.descriptors;  // the iterator's own
  const std::string parent = std::to_string(::getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    std::getline(stat, text);
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = '?';
    std::string ppid;
    std::istringstream(text.substr(close + 2)) >> state >> ppid;
    if (ppid != parent) continue;
    ++s.children;
    if (state == 'Z') ++s.zombies;
  }
  return s;
}

struct Options {
  int cycles = 5000;
  int baseline = 100;
  int interval_ms = 2;
};

Options read_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view key = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (key == "--cycles") options.cycles = value;
    if (key == "--baseline") options.baseline = value;
    if (key == "--interval-ms") options.interval_ms = value;
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = read_options(argc, argv);
  if (::getpid() != 1) {
    std::fprintf(stderr,
                 "soak_monitor runs the real pkill: start it under scripts/in-pid-namespace\n");
    return 2;
  }
  if (options.cycles < options.baseline + 20) {
    std::fprintf(stderr, "soak_monitor: --cycles must exceed --baseline by 20 or more\n");
    return 2;
  }
  kr::testing::TempHome home;
  // The browser: a stand-in under a unique name, killed and started again
  // on every 10th cycle (the service's every 10th answer).
  const fs::path browser = home.dir() / "fkbr-soak";
  fs::copy_file(KR_FAKE_BROWSER, browser);
  kr::testing::FakeService service(
      {"primary", "fallback"},
      {{"servers",
        {{"primary",
          {{"every", {{"n", 10}, {"step", {{"body", "ID=1\nFrames=3\nTimeout_reached=true"}}}}},
           {"default", {{"body", "ID=1\nFrames=3\nTimeout_reached=false"}}}}}}}});

  kr::Runtime runtime{2};
  kr::monitor::MonitorEnvironment env;
  env.executor = runtime.executor();
  env.client.base_url = service.primary();
  env.client.fallback_base_url = service.fallback();
  env.client.ca_file = service.ca_file();
  env.interval = std::chrono::milliseconds(options.interval_ms);
  env.restart_pause = 1ms;

  // Samples are taken five cycles after a restart, when the killed browser
  // has long been reaped, at the same point of the restart rhythm both times.
  const int first_at = options.baseline + 5;
  const int last_at = (options.cycles - 10) / 10 * 10 + 5;
  std::atomic<int> cycle{0};
  std::promise<void> finished;
  // Every tenth of the run in between, to tell a drift from a plateau.
  const int step = std::max(10, (last_at - first_at) / 10 / 10 * 10);
  std::vector<std::pair<int, Sample>> series;
  Sample first;
  Sample last;
  env.fetch = [&](std::string username,
                  std::string code) -> asio::awaitable<kr::api::StatusResult> {
    const int now = ++cycle;
    const bool on_step = now > first_at && now < last_at && (now - first_at) % step == 0;
    if (now == first_at || now == last_at || on_step) {
      // The previous cycle's transfer thread and connection are on their
      // way out; what stays is what the process keeps.
      asio::steady_timer settle(co_await asio::this_coro::executor, 200ms);
      co_await settle.async_wait(asio::use_awaitable);
      const Sample taken = sample();
      if (now == first_at) first = taken;
      if (now == last_at) last = taken;
      series.emplace_back(now, taken);
    }
    if (now == options.cycles) finished.set_value();
    co_return co_await kr::api::fetch_rizarozud_status(env.client, std::move(username),
                                                       std::move(code));
  };

  kr::Guarded<kr::monitor::MonitorState> monitor;
  auto stats = std::make_shared<kr::Guarded<kr::stats::Stats>>();
  auto started = asio::co_spawn(env.executor,
                                kr::monitor::start_monitoring(env, monitor, stats, "soak", "c0de",
                                                              "custom", browser.string()),
                                asio::use_future);
  if (!started.get()) return 1;
  const auto begin = std::chrono::steady_clock::now();
  finished.get_future().wait();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  kr::monitor::stop_monitoring(monitor, *stats);
  const auto held = stats->copy();
  kr::stats::flush_stats_writes();

  std::printf("monitor soak: %d cycles in %.0f s, %u checks and %u restarts recorded\n",
              options.cycles, seconds, held.total_checks, held.total_restarts);
  std::printf("%-22s %14s %14s %8s\n", "figure", ("cycle " + std::to_string(first_at)).c_str(),
              ("cycle " + std::to_string(last_at)).c_str(), "bound");
  // Every 10th answer asks for a restart; the stop may cut the last cycle short.
  bool ok = held.total_restarts + 1 >= static_cast<unsigned>(options.cycles / 10);
  struct Row {
    const char* name;
    long before;
    long after;
    long bound;
  };
  for (const Row& row : {Row{"resident memory (KiB)", first.rss_kib, last.rss_kib, 512},
                         Row{"heap in use (bytes)", first.heap_bytes, last.heap_bytes, 64 * 1024},
                         Row{"open descriptors", first.descriptors, last.descriptors, 0},
                         Row{"threads", first.threads, last.threads, 0},
                         Row{"child processes", first.children, last.children, 0},
                         Row{"zombies", first.zombies, last.zombies, 0}}) {
    const bool within =
        row.after - row.before <= row.bound && (row.bound > 0 || row.after == row.before);
    ok = ok && within;
    const std::string bound = row.bound > 0 ? "+" + std::to_string(row.bound) : "equal";
    std::printf("%-22s %14ld %14ld %8s%s\n", row.name, row.before, row.after, bound.c_str(),
                within ? "" : "  EXCEEDED");
  }
  std::printf("%-22s", "resident (KiB) by cycle");
  for (const auto& [at, taken] : series) std::printf(" %d:%ld", at, taken.rss_kib);
  std::printf("\n%-22s", "heap (bytes) by cycle");
  for (const auto& [at, taken] : series) std::printf(" %d:%ld", at, taken.heap_bytes);
  std::printf("\n");
  ok = ok && last.zombies == 0;
  std::printf("%s\n", ok ? "flat" : "NOT FLAT");
  return ok ? 0 : 1;
}
