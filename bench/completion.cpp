// Completion in the select list of a generated model that names one column millions of times: the
// answer must stay bounded (each label once, at most the limit) and quick. The model's columns are
// computed once before timing, as a publication would have; what is timed is one request.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "db/database.hpp"
#include "features/completion.hpp"

namespace {

using namespace quilm;

void BM_CompletionInAHugeSelectList(benchmark::State& state) {
  const auto items = static_cast<std::size_t>(state.range(0));
  std::string text = "SELECT ";
  text.reserve(items * 3 + 64);
  for (std::size_t i = 0; i < items; ++i) text += "x, ";
  const auto cursor = static_cast<std::uint32_t>(text.size());
  text += "x FROM quilm.models.base";
  db::Database db;
  const db::ProjectInput project = db.upsert_project("/bench", "");
  const std::filesystem::path path = "/bench/models/huge.sql";
  db.set_workspace({db.upsert_source_file(path, text, "/bench"),
                    db.upsert_source_file("/bench/models/base.sql", "SELECT 1 AS x", "/bench")},
                   {project});
  const auto started = std::chrono::steady_clock::now();
  features::CompletionList list = features::completion(db, path, {0, cursor});
  state.counters["first ms"] = std::chrono::duration<double, std::milli>(
                                   std::chrono::steady_clock::now() - started)
                                   .count();
  for (auto _ : state) {
    list = features::completion(db, path, {0, cursor});
    benchmark::DoNotOptimize(list);
  }
  state.counters["items"] = static_cast<double>(list.items.size());
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_CompletionInAHugeSelectList)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Arg(16'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
