// Requests at one place of a large model, over a database whose parse and checks are memoised
// before timing, so what is timed is the feature's own look at the tree: references and rename of
// the CTE `base` that 32,000 others read (1.4 MB, a two-byte and an astral character on every
// line), and hover and code actions at a model path, a derived table and a CTE of a 1.9 MB model.
// Each should cost what it finds, not the size of the file: under 20 ms for the cursor requests.
// Then a model rename across a workspace of small models.
#include <benchmark/benchmark.h>

#include <string>

#include "checks/checks.hpp"
#include "analysis/analysis.hpp"
#include "analysis/analysis_testing.hpp"
#include "db/database.hpp"
#include "db/file_lines.hpp"
#include "db/file_queries.hpp"
#include "features/code_actions.hpp"
#include "features/hover.hpp"
#include "features/references.hpp"
#include "features/rename.hpp"
#include "lsp/edit_convert.hpp"
#include "db/tests/project_on_disk.hpp"


using quilm::db::test_support::upsert_project_from_disk;

namespace {

using namespace quilm;

const std::string kComment = " -- \xC3\xA9\xF0\x9F\x98\x80";

struct Fixture {
  db::Database db;
  std::filesystem::path path;
  std::vector<std::string> lines;
};

// `text` as the one model of a project, its diagnostics computed.
void load(Fixture& fixture, const std::string& name, std::vector<std::string> lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  fixture.path = "/bench/models/" + name + ".sql";
  const db::ProjectInput project = upsert_project_from_disk(fixture.db, "/bench", "");
  fixture.db.set_workspace(
      {fixture.db.upsert_source_file(fixture.path, text, "/bench"),
       fixture.db.upsert_source_file("/bench/models/o.sql", "SELECT 1 AS id\n", "/bench")},
      {project});
  fixture.lines = std::move(lines);
  benchmark::DoNotOptimize(checks::file_diagnostics(fixture.db, fixture.path).size());
}

Fixture& wide() {
  static Fixture* fixture = [] {
    auto* f = new Fixture;
    std::vector<std::string> lines = {"WITH base AS (SELECT 1 AS a)," + kComment};
    for (int i = 1; i < 32'000; ++i)
      lines.push_back("c" + std::to_string(i) + " AS (SELECT base.a FROM base)," + kComment);
    lines.push_back("c32000 AS (SELECT base.a FROM base)" + kComment);
    lines.push_back("SELECT a FROM c32000");
    load(*f, "wide", std::move(lines));
    return f;
  }();
  return *fixture;
}

Fixture& big() {
  static Fixture* fixture = [] {
    auto* f = new Fixture;
    std::vector<std::string> lines = {"WITH base AS (SELECT o.id AS a FROM quilm.models.o AS o)," +
                                      kComment};
    for (int i = 1; i < 34'000; ++i) {
      lines.push_back("c" + std::to_string(i) + " AS (SELECT base.a AS v" + std::to_string(i) +
                      " FROM base)," + kComment);
    }
    lines.push_back("unread AS (SELECT base.a FROM base)" + kComment);
    lines.push_back("SELECT s.a, o.id FROM (SELECT a FROM base) AS s");
    lines.push_back("JOIN quilm.models.o AS o ON o.id = s.a");
    load(*f, "big", std::move(lines));
    return f;
  }();
  return *fixture;
}

void BM_ReferencesOfAWidelyReadCte(benchmark::State& state) {
  Fixture& f = wide();
  std::size_t found = 0;
  for (auto _ : state) {
    found = features::references(f.db, f.path, 6).size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["locations"] = static_cast<double>(found);
}
BENCHMARK(BM_ReferencesOfAWidelyReadCte)->Unit(benchmark::kMillisecond);

void BM_RenameOfAWidelyReadCte(benchmark::State& state) {
  Fixture& f = wide();
  const features::FileSegments segments;
  const features::PythonOrigins origins;
  const features::VirtualPaths virtuals{segments, origins};
  for (auto _ : state) {
    features::RenameOutcome outcome =
        features::rename(f.db, {f.path, f.path, 6}, "root", virtuals);
    benchmark::DoNotOptimize(outcome);
  }
}
BENCHMARK(BM_RenameOfAWidelyReadCte)->Unit(benchmark::kMillisecond);

// A workspace of `models` models, each reading `root` and the one before it: a rename of `root`
// edits every one of them and moves its file. Once warm, what it reads of each file is memoised.
void BM_RenameOfAModelEveryFileReads(benchmark::State& state) {
  const auto models = static_cast<int>(state.range(0));
  db::Database db;
  const db::ProjectInput project = upsert_project_from_disk(db, "/bench", "");
  std::vector<db::SourceFile> files = {
      db.upsert_source_file("/bench/models/root.sql", "SELECT 1 AS id\n", "/bench")};
  for (int i = 0; i < models; ++i) {
    const std::string before = i == 0 ? "root" : "m" + std::to_string(i - 1);
    files.push_back(
        db.upsert_source_file("/bench/models/m" + std::to_string(i) + ".sql",
                              "SELECT r.id FROM quilm.models.root AS r\nJOIN quilm.models." +
                                  before + " AS p ON p.id = r.id\n",
                              "/bench"));
  }
  db.set_workspace(std::move(files), {project});
  const std::filesystem::path reader = "/bench/models/m0.sql";
  const features::FileSegments segments;
  const features::PythonOrigins origins;
  const features::VirtualPaths virtuals{segments, origins};
  const features::RenameTarget at{reader, reader, 32};
  std::size_t edited = 0;
  const auto rename = [&] {
    features::RenameOutcome outcome = features::rename(db, at, "base", virtuals);
    const auto* edit = std::get_if<features::RenameEdit>(&outcome);
    edited = edit ? edit->edit.operations.size() : 0;
  };
  rename();
  for (auto _ : state) rename();
  state.counters["files"] = static_cast<double>(edited);
}
BENCHMARK(BM_RenameOfAModelEveryFileReads)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_HoverOnAModelPath(benchmark::State& state) {
  Fixture& f = big();
  const auto character = static_cast<std::uint32_t>(f.lines[0].find("models.o") + 3);
  for (auto _ : state) benchmark::DoNotOptimize(features::hover(f.db, f.path, character));
}
BENCHMARK(BM_HoverOnAModelPath)->Unit(benchmark::kMillisecond);

// At a derived table (extract) and at the name of a CTE nothing reads (remove); with `answered`,
// the answer the protocol edge builds from them too (its edits counted in UTF-16).
void BM_CodeActionsAtACursor(benchmark::State& state) {
  Fixture& f = big();
  const bool derived = state.range(0) == 1;
  const bool answered = state.range(1) == 1;
  const auto line = static_cast<std::uint32_t>(f.lines.size() - (derived ? 2 : 3));
  const auto character =
      derived ? static_cast<std::uint32_t>(f.lines[line].find("a FROM base")) : 2u;
  const auto offset = static_cast<std::uint32_t>(
      db::line_index(f.db, *f.db.find_source_file(f.path))->offset(LineCol{line, character}));
  const parser::TextSpan at(offset, offset);
  std::size_t actions = 0;
  for (auto _ : state) {
    std::vector<features::CodeAction> found = features::code_actions(f.db, {f.path, f.path}, at);
    actions = found.size();
    if (answered) {
      benchmark::DoNotOptimize(
          lsp::code_actions_json(analysis::AnalysisTesting::editor_actions(
              analysis::Analysis(f.db, std::make_shared<const analysis::WorkspaceView>(),
                                 PositionEncoding::Utf16),
              std::move(found))));
    }
  }
  state.counters["actions"] = static_cast<double>(actions);
}
BENCHMARK(BM_CodeActionsAtACursor)
    ->ArgNames({"derived", "answered"})
    ->ArgsProduct({{1, 0}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
