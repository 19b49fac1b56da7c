// The rename and code-action oracle (src/lsp/tests/edit_oracle.hpp) over many more generated
// projects than the unit test tries: each seed's projects checked once, with the edits checked and
// every distinct failure printed (the unit test holds the list of those still known).
#include "lsp/tests/edit_oracle.hpp"

#include <benchmark/benchmark.h>

#include <iostream>

namespace {

using namespace quilm::lsp::edit_oracle;

void EditOracleSeeds(benchmark::State& state) {
  const unsigned seeds = static_cast<unsigned>(state.range(0));
  Report report;
  for (auto _ : state) {
    for (unsigned seed = 1; seed <= seeds; ++seed) report.add(check_projects(1000 + seed, 12));
  }
  int failures = 0;
  for (const auto& [signature, failure] : report.failures) {
    failures += failure.count;
    std::cerr << signature << " (" << failure.count << " times)\n";
  }
  state.counters["renames"] = report.renames;
  state.counters["refusals"] = report.refusals;
  state.counters["actions"] = report.actions;
  state.counters["distinct_failures"] = static_cast<double>(report.failures.size());
  state.counters["failures"] = failures;
}
BENCHMARK(EditOracleSeeds)->Arg(20)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
