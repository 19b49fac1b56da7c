// Model renames with 1,000 readers open, applied through the real server as an editor applies them
// while typing goes on, and again with files changed outside the editor (tools/storm): the documents compared with a fresh server's on the final
// files, the differences, and the time the storm and its settling took.
#include "storm/rename_storm.hpp"

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdlib>
#include <iostream>

namespace {

void RenameStorm(benchmark::State& state) {
  quilm::storm::StormReport report;
  for (auto _ : state) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quilm-storm-XXXXXX").string();
    const std::filesystem::path root = ::mkdtemp(pattern.data());
    quilm::storm::StormOptions options;
    // QUILM_LSP_BINARY names another server to storm (an older build, to compare).
    const char* binary = std::getenv("QUILM_LSP_BINARY");
    options.server = binary != nullptr ? binary : QUILM_LSP_BINARY;
    options.root = root;
    options.readers = static_cast<int>(state.range(0));
    options.models = static_cast<int>(state.range(1));
    options.typists = 8;
    options.rounds = 12;
    options.keystrokes = 5;
    options.disk_events = state.range(2) != 0;
    options.second_folder = state.range(2) != 0;
    report = quilm::storm::run_rename_storm(options);
    std::filesystem::remove_all(root);
  }
  if (!report.failure.empty()) state.SkipWithError(report.failure.c_str());
  for (std::size_t n = 0; n < report.differences.size() && n < 5; ++n)
    std::cerr << "  differs: " << report.differences[n] << "\n";
  std::cerr << "rename storm: " << report.differences.size() << " of " << report.documents
            << " documents differ from a fresh server (" << report.references_compared
            << " reference lists compared); " << report.renames_applied << " renames applied, "
            << report.renames_refused_by_editor << " refused by the editor, "
            << report.renames_failed << " answered errors; " << report.disk_events
            << " disk events; " << report.messages_sent
            << " messages; storm " << report.storm_seconds << " s, settled in "
            << report.settle_seconds << " s"
            << (report.differences.empty() ? "" : "  MISSED: every document as a fresh server's")
            << "\n";
  state.counters["documents"] = static_cast<double>(report.documents);
  state.counters["differences"] = static_cast<double>(report.differences.size());
  state.counters["renames"] = report.renames_applied;
  state.counters["storm_s"] = report.storm_seconds;
  state.counters["settle_s"] = report.settle_seconds;
}
// The third argument: files changed outside the editor (watched-file events, closes without
// saving) and a second folder of namesakes.
BENCHMARK(RenameStorm)
    ->Args({1000, 4, 0})
    ->Args({1000, 4, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
