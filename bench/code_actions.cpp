// The code actions over the whole of a model whose every output column has an unknown type: one
// cannot-infer-type diagnostic per column, seven cast fixes each. The diagnostics are computed
// once before timing; what is timed is the fixes and refactorings of one request, and in the
// answered form the answer the protocol edge builds from them too (its edits counted in UTF-16).
// Then the add-column fixes of a model whose source table declares none of its columns, in a
// large sources file. All should grow linearly with the columns.
#include <benchmark/benchmark.h>

#include <string>

#include "checks/checks.hpp"
#include "analysis/analysis.hpp"
#include "analysis/analysis_testing.hpp"
#include "db/database.hpp"
#include "features/code_actions.hpp"
#include "lsp/edit_convert.hpp"


namespace {

using namespace quilm;

// "SELECT r.c0 AS v0, ..." over `columns` columns of the table `from`, aliased `r`: one select
// item a line, or all of them on the line of SELECT.
std::string model_text(std::size_t columns, const std::string& from, bool one_line = false) {
  const std::string between = one_line ? ", " : ",\n  ";
  std::string text = one_line ? "SELECT " : "SELECT\n  ";
  for (std::size_t i = 0; i < columns; ++i) {
    text += "r.c" + std::to_string(i) + " AS v" + std::to_string(i) +
            (i + 1 < columns ? between : "\n");
  }
  return text + "FROM " + from + " r\n";
}

// One request over the whole of the model, the one file of a project whose sources file holds
// `sources`.
void time_code_actions(benchmark::State& state, const std::string& text, const std::string& sources,
                       bool answered) {
  db::Database db;
  const std::filesystem::path path = "/bench/models/wide.sql";
  core::ProjectFiles files;
  files.sources_file = "/bench/sources.yml";
  const db::ProjectInput project = db.upsert_project("/bench", sources, "", files);
  db.set_workspace({db.upsert_source_file(path, text, "/bench")}, {project});
  const std::size_t diagnostics = checks::file_diagnostics(db, path).size();
  const parser::TextSpan everything(0, static_cast<std::uint32_t>(text.size()));
  std::size_t actions = 0;
  for (auto _ : state) {
    std::vector<features::CodeAction> found =
        features::code_actions(db, {path, path}, everything);
    actions = found.size();
    if (answered) {
      benchmark::DoNotOptimize(
          lsp::code_actions_json(analysis::AnalysisTesting::editor_actions(
              analysis::Analysis(db, std::make_shared<const analysis::WorkspaceView>(),
                                 PositionEncoding::Utf16),
              std::move(found))));
    }
  }
  state.counters["diagnostics"] = static_cast<double>(diagnostics);
  state.counters["actions"] = static_cast<double>(actions);
}

void BM_CodeActionsOverAWholeModel(benchmark::State& state) {
  const auto columns = static_cast<std::size_t>(state.range(0));
  time_code_actions(state, model_text(columns, "quilm.models.missing"), "", false);
}
BENCHMARK(BM_CodeActionsOverAWholeModel)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond);

void BM_CodeActionsAnsweredOverAWholeModel(benchmark::State& state) {
  const auto columns = static_cast<std::size_t>(state.range(0));
  time_code_actions(state, model_text(columns, "quilm.models.missing"), "", true);
}
BENCHMARK(BM_CodeActionsAnsweredOverAWholeModel)
    ->Arg(1000)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond);

// Every column read from a source table that declares none of them: one add-column fix each,
// into a sources file of 2,000 tables.
void BM_CodeActionsOverAModelOfAnUndeclaredSourceTable(benchmark::State& state) {
  std::string sources = "sources:\n  raw:\n    tables:\n";
  for (int i = 0; i < 2000; ++i)
    sources += "      t" + std::to_string(i) + ":\n        columns:\n          - name: id\n";
  const auto columns = static_cast<std::size_t>(state.range(0));
  time_code_actions(state, model_text(columns, "quilm.sources.raw.t1999"), sources, false);
}
BENCHMARK(BM_CodeActionsOverAModelOfAnUndeclaredSourceTable)
    ->Arg(1000)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond);

// The source table raw.t declaring the columns c0, c1, ... without a type.
std::string typeless_sources(std::size_t columns) {
  std::string sources = "sources:\n  raw:\n    tables:\n      t:\n        columns:\n";
  for (std::size_t i = 0; i < columns; ++i)
    sources += "          - name: c" + std::to_string(i) + "\n";
  return sources;
}

// Every column read from a source table that declares it without a type: one cannot-infer-type
// diagnostic per column and its seven casts; the second argument 1 times the answered form too.
void BM_CodeActionsCastingEveryColumn(benchmark::State& state) {
  const auto columns = static_cast<std::size_t>(state.range(0));
  time_code_actions(state, model_text(columns, "quilm.sources.raw.t"), typeless_sources(columns),
                    state.range(1) != 0);
}
BENCHMARK(BM_CodeActionsCastingEveryColumn)
    ->ArgsProduct({{1000, 5000, 20000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The same with every select item on one line: the diagnostics share a line, so finding each
// one's place in the text must not walk the line from its start.
void BM_CodeActionsCastingEveryColumnOnOneLine(benchmark::State& state) {
  const auto columns = static_cast<std::size_t>(state.range(0));
  time_code_actions(state, model_text(columns, "quilm.sources.raw.t", true),
                    typeless_sources(columns), state.range(1) != 0);
}
BENCHMARK(BM_CodeActionsCastingEveryColumnOnOneLine)
    ->ArgsProduct({{1000, 5000, 20000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
