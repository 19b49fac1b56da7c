// Publication's recount of many ranges on one long line into the editor's unit: 10,000
// diagnostics spread over one 560 KB line of mixed ASCII, two-byte and astral characters, counted
// in UTF-16 (two units for an astral character) and in UTF-32. The first bench times the recount
// of their spans alone over a built index; the second a whole publication of a
// model whose one line holds 10,000 parse errors, its checks memoised before timing. UTF-16 should
// stay within 1.5 times UTF-32 there.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/line_index.hpp"
#include "db/database.hpp"
#include "lsp/publish.hpp"
#include "db/tests/project_on_disk.hpp"

using quilm::db::test_support::upsert_project_from_disk;

namespace {

using namespace quilm;

void BM_RecountManyRangesOnOneLongLine(benchmark::State& state) {
  const auto encoding = static_cast<PositionEncoding>(state.range(0));
  std::string line;
  std::uint32_t characters = 0;
  while (line.size() < 560'000) {
    line += "select a, '\xC3\xA9t\xC3\xA9' as b, '\xF0\x9F\x98\x80' as c";
    characters += 32;
  }
  const LineIndex lines(line);
  const std::uint32_t diagnostics = 10'000;
  // The spans of the ranges checks would report, spread along the line.
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  spans.reserve(diagnostics);
  for (std::uint32_t i = 0; i < diagnostics; ++i) {
    const std::uint32_t start = static_cast<std::uint32_t>(
        static_cast<std::uint64_t>(characters - 8) * i / diagnostics);
    spans.emplace_back(lines.offset(LineCol{0, start}), lines.offset(LineCol{0, start + 5}));
  }
  for (auto _ : state) {
    for (const auto& [start, end] : spans) {
      benchmark::DoNotOptimize(lines.protocol_position(start, encoding));
      benchmark::DoNotOptimize(lines.protocol_position(end, encoding));
    }
  }
  state.counters["line bytes"] = static_cast<double>(line.size());
}
BENCHMARK(BM_RecountManyRangesOnOneLongLine)
    ->ArgName("utf16")
    ->Arg(static_cast<int>(PositionEncoding::ScalarValue))
    ->Arg(static_cast<int>(PositionEncoding::Utf16))
    ->Unit(benchmark::kMillisecond);

void BM_PublishManyDiagnosticsOnOneLongLine(benchmark::State& state) {
  const auto encoding = static_cast<PositionEncoding>(state.range(0));
  // Each ";" after the statement is one parse error; the comments between them are trivia.
  std::string text = "SELECT 1";
  for (int i = 0; i < 10'000; ++i) text += "/* \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80 filler text, and some more of it here */;";
  db::Database db;
  const std::filesystem::path path = "/bench/models/long.sql";
  const db::ProjectInput project = upsert_project_from_disk(db, "/bench", "");
  db.set_workspace({db.upsert_source_file(path, text, "/bench")}, {project});
  const analysis::Analysis analysis(db, std::make_shared<const analysis::WorkspaceView>(), encoding);
  std::size_t published = lsp::document_diagnostics(analysis, path).diagnostics.size();
  for (auto _ : state) {
    published = lsp::document_diagnostics(analysis, path).diagnostics.size();
    benchmark::DoNotOptimize(published);
  }
  state.counters["diagnostics"] = static_cast<double>(published);
  state.counters["line bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_PublishManyDiagnosticsOnOneLongLine)
    ->ArgName("utf16")
    ->Arg(static_cast<int>(PositionEncoding::ScalarValue))
    ->Arg(static_cast<int>(PositionEncoding::Utf16))
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
