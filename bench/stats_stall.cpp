// How long the thread that serves the window waits in the statistics
// commands on a slow disk (run through bench/stall, which preloads a
// delayed fsync). "written in place" is what the commands did before the
// statistics writer: the write under the lock, on the calling thread.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "monitor/monitor.hpp"
#include "stats/stats.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using kr::stats::HistoryEvent;
using kr::stats::Stats;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Figures {
  double median = 0;
  double worst = 0;
};

template <class Action>
Figures measure(int runs, Action action) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    action();
    times.push_back(ms_since(start));
  }
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times.back()};
}

void row(const char* what, Figures f) {
  std::printf("%-52s %10.2f %10.2f\n", what, f.median, f.worst);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
  char dir_template[] = "/tmp/kr-stall-XXXXXX";
  if (::mkdtemp(dir_template) == nullptr) return 1;
  ::setenv("HOME", dir_template, 1);

  kr::Guarded<Stats> held{Stats{}};
  kr::Guarded<kr::monitor::MonitorState> monitor;
  // A full history, as after a day of running.
  held.with([](Stats& stats) {
    for (int i = 0; i < 100; ++i)
      kr::stats::add_history_entry(stats, HistoryEvent::Check, "Frames: 5");
  });
  std::printf("%-52s %10s %10s\n", "milliseconds on the calling thread", "median", "worst");

  row("stop_monitoring, written in place", measure(runs, [&] {
        held.with([](Stats& stats) {
          kr::stats::add_history_entry(stats, HistoryEvent::Stop, std::nullopt);
          [[maybe_unused]] auto written = kr::stats::write_stats_file(stats);
        });
      }));
  row("stop_monitoring through the writer",
      measure(runs, [&] { kr::monitor::stop_monitoring(monitor, held); }));
  kr::stats::flush_stats_writes();
  row("clear_stats through the writer", measure(runs, [&] { kr::stats::clear_stats(held, {}); }));
  kr::stats::flush_stats_writes();

  // get_stats while the monitor records a check after every other call.
  std::atomic<bool> stop{false};
  for (const bool in_place : {true, false}) {
    std::thread monitor_thread([&] {
      while (!stop) {
        held.with([&](Stats& stats) {
          kr::stats::add_history_entry(stats, HistoryEvent::Check, "Frames: 5");
          if (in_place) {
            [[maybe_unused]] auto written = kr::stats::write_stats_file(stats);
          } else {
            kr::stats::queue_stats_write(stats);
          }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    row(in_place ? "get_stats beside the monitor, written in place"
                 : "get_stats beside the monitor, through the writer",
        measure(runs, [&] { [[maybe_unused]] auto report = kr::stats::get_stats(held); }));
    stop = true;
    monitor_thread.join();
    stop = false;
    kr::stats::flush_stats_writes();
  }
  std::filesystem::remove_all(dir_template);
  return 0;
}
