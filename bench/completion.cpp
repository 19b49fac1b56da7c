// Completion in the select list of a generated model that names one column millions of times: the
// answer must stay bounded (each label once, at most the limit) and quick. "first ms" is the first
// request, which computes the model's columns, typed, from its text; "parse ms", parsing the same
// text alone, is what bounds it. What is timed is one request once they are computed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "db/database.hpp"
#include "features/completion.hpp"
#include "parser/parse.hpp"
#include "db/tests/project_on_disk.hpp"

using quilm::db::test_support::upsert_project_from_disk;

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
  const db::ProjectInput project = upsert_project_from_disk(db, "/bench", "");
  const std::filesystem::path path = "/bench/models/huge.sql";
  db.set_workspace({db.upsert_source_file(path, text, "/bench"),
                    db.upsert_source_file("/bench/models/base.sql", "SELECT 1 AS x", "/bench")},
                   {project});
  const auto started = std::chrono::steady_clock::now();
  features::CompletionList list = features::completion(db, path, cursor);
  state.counters["first ms"] = std::chrono::duration<double, std::milli>(
                                   std::chrono::steady_clock::now() - started)
                                   .count();
  const auto parse_started = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(parser::parse_source(text));
  state.counters["parse ms"] =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - parse_started)
          .count();
  for (auto _ : state) {
    list = features::completion(db, path, cursor);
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
