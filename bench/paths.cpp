// Path resolution on a synthetic workspace of N model files, each reading the one before it: the
// cost of resolving one dotted path or model name with warm memos, after an edit of another file
// (it must not grow much with N), and from cold, where the indexes of model paths and names are
// built once for all references; and the path references of one long UNION ALL chain.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "db/database.hpp"
#include "db/path_resolution.hpp"
#include "db/tests/project_on_disk.hpp"

using quilm::db::test_support::upsert_project_from_disk;

namespace {

using namespace quilm;

std::string model_name(std::size_t i) { return "model_" + std::to_string(i); }

std::string model_text(std::size_t i, int edit) {
  return "SELECT o.id, o.amount * " + std::to_string(edit) + " AS amount\nFROM quilm.models." +
         model_name(i == 0 ? 0 : i - 1) +
         " AS o\nJOIN quilm.sources.shop.customers AS c ON c.id = o.id\n";
}

struct SyntheticWorkspace {
  db::Database database;
  std::vector<db::SourceFile> files;
  db::ProjectInput project = db::ProjectInput::from_index(0);
  db::Workspace workspace = db::Workspace::from_index(0);

  // The project lives nowhere on disk: no seeds, no source YAML files; its configuration text makes
  // `src` the scan path, so src/models/model_i.sql is quilm.models.model_i.
  explicit SyntheticWorkspace(std::size_t n) {
    project = upsert_project_from_disk(database, "/ws", "sources:\n  shop:\n    tables:\n      customers:\n");
    inc::set<db::ProjectInputFields::quilm_yml_text>(
        database, project, std::string("name: bench\npaths: [src]\ntargets: {}\n"));
    for (std::size_t i = 0; i < n; ++i) {
      files.push_back(database.upsert_source_file("/ws/src/models/" + model_name(i) + ".sql",
                                                  model_text(i, 0), "/ws"));
    }
    database.set_workspace(files, {project});
    workspace = *database.workspace();
  }

  bool resolves(std::size_t i) const {
    // Read from a model of the project, whose rule the path follows.
    return db::resolve_quilm_path(database, workspace, "/ws/src/models/reader.sql",
                                  {"models", model_name(i)})
        .has_value();
  }
};

// One reference resolved with every memo warm.
void BM_ResolveQuilmPathWarm(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  SyntheticWorkspace ws(n);
  for (std::size_t i = 0; i < n; ++i) ws.resolves(i);
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(ws.resolves(i++ % n));
}
BENCHMARK(BM_ResolveQuilmPathWarm)->Arg(2000)->Arg(20000)->ArgName("files");

// An edit of the middle file, then a path of the first file resolved again: the indexes are only
// re-validated, since edits change texts, not paths.
void BM_ResolveQuilmPathAfterEdit(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  SyntheticWorkspace ws(n);
  ws.resolves(0);
  int edit = 0;
  for (auto _ : state) {
    ws.database.upsert_source_file("/ws/src/models/" + model_name(n / 2) + ".sql",
                                   model_text(n / 2, ++edit), "/ws");
    benchmark::DoNotOptimize(ws.resolves(0));
  }
}
BENCHMARK(BM_ResolveQuilmPathAfterEdit)->Arg(2000)->Arg(20000)->ArgName("files");

// The same after an edit, for a model name (resolve_ref).
void BM_ResolveRefAfterEdit(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  SyntheticWorkspace ws(n);
  db::resolve_ref(ws.database, ws.workspace, model_name(0));
  int edit = 0;
  for (auto _ : state) {
    ws.database.upsert_source_file("/ws/src/models/" + model_name(n / 2) + ".sql",
                                   model_text(n / 2, ++edit), "/ws");
    benchmark::DoNotOptimize(db::resolve_ref(ws.database, ws.workspace, model_name(0)));
  }
}
BENCHMARK(BM_ResolveRefAfterEdit)->Arg(2000)->Arg(20000)->ArgName("files");

// From cold, every file's references resolved once, as checking the whole chain does: each file
// resolves the dotted path and the name of the model it reads.
void BM_ResolveChainCold(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto ws = std::make_unique<SyntheticWorkspace>(n);
    state.ResumeTiming();
    for (std::size_t i = 0; i < n; ++i) {
      benchmark::DoNotOptimize(ws->resolves(i));
      benchmark::DoNotOptimize(db::resolve_ref(ws->database, ws->workspace, model_name(i)));
    }
    state.PauseTiming();
    ws.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ResolveChainCold)
    ->Arg(2000)
    ->Arg(20000)
    ->ArgName("files")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// The path references of one model that is a chain of UNION ALL branches, each reading a model:
// the tree is as deep as the chain is long, so anything that walks from each reference up to the
// root is quadratic here. Each iteration edits the file, so the references are listed again.
void BM_ModelPathRefsUnionChain(benchmark::State& state) {
  const auto branches = static_cast<std::size_t>(state.range(0));
  std::string text;
  for (std::size_t i = 0; i < branches; ++i) text += "SELECT id FROM quilm.models.b UNION ALL\n";
  text += "SELECT id FROM quilm.models.b\n";
  db::Database database;
  int edit = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const db::SourceFile file = database.upsert_source_file(
        "/ws/src/models/chain.sql", text + "-- " + std::to_string(edit++) + "\n", "/ws");
    state.ResumeTiming();
    benchmark::DoNotOptimize(db::model_path_refs(database, file));
  }
}
BENCHMARK(BM_ModelPathRefsUnionChain)
    ->Arg(2000)
    ->Arg(20000)
    ->ArgName("branches")
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
