// What serving the page over the private scheme costs natively: finding the
// file for an address and decompressing it. The table is the page's real
// build output, embedded by the same tool the program uses.
//
//   build/<dir>/bin/bench_shell [--benchmark_filter=REGEX]
//   build/<dir>/bin/bench_shell --sizes   (compressed and original bytes, as JSON)
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <numeric>
#include <span>
#include <string>
#include <string_view>

#include "shell/assets.hpp"
#include "shell/paths.hpp"

namespace {

using kr::shell::EmbeddedFile;

std::int64_t total_original_size(std::span<const EmbeddedFile> files) {
  return std::accumulate(files.begin(), files.end(), std::int64_t{0},
                         [](std::int64_t sum, const EmbeddedFile& file) {
                           return sum + static_cast<std::int64_t>(file.original_size);
                         });
}

void BM_ResolveFileKey(benchmark::State& state, std::string uri) {
  const auto files = kr::shell::page_files();
  const auto has_file = [&](std::string_view key) {
    return kr::shell::find_file(files, key) != nullptr;
  };
  for (auto _ : state) {
    auto key = kr::shell::resolve_file_key(uri, has_file);
    if (!key) {
      state.SkipWithError("no file for the address");
      break;
    }
    benchmark::DoNotOptimize(key);
  }
}

void BM_Decompress(benchmark::State& state, const EmbeddedFile* file) {
  for (auto _ : state) {
    auto body = kr::shell::decompress(*file);
    if (!body) {
      state.SkipWithError(body.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(body);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file->original_size));
  state.counters["compressed"] = static_cast<double>(file->size);
  state.counters["original"] = static_cast<double>(file->original_size);
}

// A whole page load: every file of the page answered once, as the scheme
// handler does it (resolve, decompress, content type).
void BM_AnswerWholePage(benchmark::State& state) {
  const auto files = kr::shell::page_files();
  for (auto _ : state) {
    for (const auto& file : files) {
      auto answer =
          kr::shell::answer_request(files, std::string(kr::shell::ORIGIN) + std::string(file.key));
      if (!answer) {
        state.SkipWithError(answer.error().c_str());
        return;
      }
      benchmark::DoNotOptimize(answer);
    }
  }
  state.SetBytesProcessed(state.iterations() * total_original_size(files));
  state.counters["files"] = static_cast<double>(files.size());
}

void register_benchmarks() {
  const auto files = kr::shell::page_files();
  benchmark::RegisterBenchmark("BM_ResolveFileKey/entry", BM_ResolveFileKey,
                               std::string(kr::shell::ENTRY_URI));
  // A route of the page that is no file falls back to the entry document
  // after trying every candidate: the longest path through the resolver.
  benchmark::RegisterBenchmark("BM_ResolveFileKey/unknown_route", BM_ResolveFileKey,
                               std::string(kr::shell::ORIGIN) + "/einstellungen/verlauf?x=1");
  for (const auto& file : files) {
    if (file.key == "/index.html") continue;
    benchmark::RegisterBenchmark("BM_ResolveFileKey/asset", BM_ResolveFileKey,
                                 std::string(kr::shell::ORIGIN) + std::string(file.key));
    break;
  }
  for (const auto& file : files) {
    benchmark::RegisterBenchmark(("BM_Decompress" + std::string(file.key)).c_str(), BM_Decompress,
                                 &file)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("BM_AnswerWholePage", BM_AnswerWholePage)
      ->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--sizes") {
    std::int64_t compressed = 0;
    for (const EmbeddedFile& file : kr::shell::page_files()) {
      compressed += static_cast<std::int64_t>(file.size);
    }
    std::printf("{\"files\": %zu, \"compressed\": %lld, \"original\": %lld}\n",
                kr::shell::page_files().size(), static_cast<long long>(compressed),
                static_cast<long long>(total_original_size(kr::shell::page_files())));
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  register_benchmarks();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
