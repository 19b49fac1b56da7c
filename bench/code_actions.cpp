// The code actions over the whole of a model whose every output column has an unknown type: one
// cannot-infer-type diagnostic per column, seven cast fixes each. The diagnostics are computed
// once before timing; what is timed is the fixes and refactorings of one request, and in the
// answered form the answer the protocol edge builds from them too (its edits counted in UTF-16).
// Both should grow linearly with the columns.
#include <benchmark/benchmark.h>

#include <string>

#include "analysis/diagnostics.hpp"
#include "db/database.hpp"
#include "features/code_actions.hpp"
#include "lsp/edit_convert.hpp"

namespace {

using namespace quilm;

void code_actions_over_a_whole_model(benchmark::State& state, bool answered) {
  const auto columns = static_cast<std::size_t>(state.range(0));
  std::string text = "SELECT\n";
  for (std::size_t i = 0; i < columns; ++i) {
    text += "  t.c" + std::to_string(i) + " AS v" + std::to_string(i) +
            (i + 1 < columns ? ",\n" : "\n");
  }
  text += "FROM quilm.models.missing t\n";
  db::Database db;
  const std::filesystem::path path = "/bench/models/wide.sql";
  const db::ProjectInput project = db.upsert_project("/bench", "");
  db.set_workspace({db.upsert_source_file(path, text, "/bench")}, {project});
  const std::size_t diagnostics = analysis::file_diagnostics(db, path).size();
  const LineColRange everything{{0, 0}, {static_cast<std::uint32_t>(columns + 2), 0}};
  std::size_t actions = 0;
  for (auto _ : state) {
    const std::vector<features::CodeAction> found =
        features::code_actions(db, {path, path, 0}, everything);
    actions = found.size();
    if (answered) benchmark::DoNotOptimize(lsp::code_actions_json(found, PositionEncoding::Utf16));
  }
  state.counters["diagnostics"] = static_cast<double>(diagnostics);
  state.counters["actions"] = static_cast<double>(actions);
}

void BM_CodeActionsOverAWholeModel(benchmark::State& state) {
  code_actions_over_a_whole_model(state, false);
}
BENCHMARK(BM_CodeActionsOverAWholeModel)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond);

void BM_CodeActionsAnsweredOverAWholeModel(benchmark::State& state) {
  code_actions_over_a_whole_model(state, true);
}
BENCHMARK(BM_CodeActionsAnsweredOverAWholeModel)
    ->Arg(1000)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
