// The query database on a synthetic workspace of N SQL model files: the time to bring one file's
// parse-dependent queries up to date after an edit of another file (it must not grow with N), the
// memory held per memoised query once every file's queries have run; the path indexes over every
// file after an edit of one; edit-to-diagnostics of a
// model atop a chain of 50 models, the accumulated read of a clean file, and checking every file
// from cold on 1 to all cores, each thread over its own snapshot.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "checks/checks.hpp"
#include "db/database.hpp"
#include "db/file_queries.hpp"
#include "db/path_resolution.hpp"
#include "db/tests/project_on_disk.hpp"

using quilm::db::test_support::upsert_project_from_disk;

namespace {

using namespace quilm;

// Pushes one diagnostic per parse error of the file; returns the file.
db::SourceFile push_parse_errors(const db::Database& database, db::CheckFileDiagnosticsArgs args) {
  const db::SourceFile file = std::get<0>(database.fields(args));
  const std::shared_ptr<const parser::Parse> parse = db::parse_file(database, file);
  for (const parser::ParseError& error : parse->errors) {
    typing::Diagnostic d;
    d.message = parse->message(error);
    d.code = typing::DiagnosticCode::ParseError;
    db::push_diagnostic(std::move(d));
  }
  return file;
}

// Stands in for the file checks: reads the parse and pushes one diagnostic per parse error, plus
// one when the file is a model.
struct ParseCheck : db::DatabaseQuery<db::CheckFileDiagnosticsArgs, inc::Unit> {
  static Value compute(const db::Database& database, db::CheckFileDiagnosticsArgs args) {
    const db::SourceFile file = push_parse_errors(database, args);
    if (db::ModelPtr model = db::parse_model(database, file)) {
      typing::Diagnostic d;
      d.message = "model " + model->name;
      d.severity = typing::Severity::Hint;
      db::push_diagnostic(std::move(d));
    }
    return {};
  }
};

std::string model_text(std::size_t i, std::size_t n, int edit) {
  return "---\nname: model_" + std::to_string(i) +
         "\n---\nSELECT o.id, o.customer_id, o.amount * " + std::to_string(edit) +
         " AS total, CASE WHEN o.amount > 100 THEN 'big' ELSE 'small' END AS size\n"
         "FROM quilm.models.model_" +
         std::to_string((i + 1) % n) +
         " AS o\n"
         "JOIN quilm.sources.shop.customers AS c ON c.id = o.customer_id\n"
         "WHERE o.status = 'open' AND (o.amount > 10 OR c.vip)\n";
}

struct SyntheticWorkspace {
  db::Database database;
  std::vector<db::SourceFile> files;
  db::Workspace workspace = db::Workspace::from_index(0);

  explicit SyntheticWorkspace(std::size_t n) {
    const db::ProjectInput project = upsert_project_from_disk(database, "/ws", "");
    for (std::size_t i = 0; i < n; ++i) {
      files.push_back(database.upsert_source_file("/ws/models/model_" + std::to_string(i) + ".sql",
                                                  model_text(i, n, 0), "/ws"));
    }
    database.set_workspace(files, {project});
    workspace = *database.workspace();
  }

  db::CheckFileDiagnosticsArgs check_key(db::SourceFile file) const {
    return database.intern<db::CheckFileDiagnosticsArgs>(file, workspace);
  }

  // What publication does for one file: the model and the accumulated diagnostics.
  std::size_t publish(db::SourceFile file) const {
    benchmark::DoNotOptimize(db::parse_model(database, file));
    return db::accumulated_diagnostics<ParseCheck>(database, check_key(file)).size();
  }

  std::size_t publish_all() const {
    std::size_t count = 0;
    for (db::SourceFile file : files) count += publish(file);
    return count;
  }
};

// An edit of file n/2 (unrelated to file 0), then file 0's model and diagnostics brought up to
// date.
void BM_UpToDateAfterEditOfAnotherFile(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  SyntheticWorkspace ws(n);
  ws.publish_all();
  const std::size_t edited = n / 2;
  int edit = 0;
  for (auto _ : state) {
    ws.database.upsert_source_file("/ws/models/model_" + std::to_string(edited) + ".sql",
                                   model_text(edited, n, ++edit), "/ws");
    benchmark::DoNotOptimize(ws.publish(ws.files[0]));
  }
}
BENCHMARK(BM_UpToDateAfterEditOfAnotherFile)->Arg(1000)->Arg(10000)->ArgName("files");

// The same edit, then the edited file itself brought up to date: one parse and its check.
void BM_UpToDateAfterEditOfTheSameFile(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  SyntheticWorkspace ws(n);
  ws.publish_all();
  int edit = 0;
  for (auto _ : state) {
    ws.database.upsert_source_file("/ws/models/model_0.sql", model_text(0, n, ++edit), "/ws");
    benchmark::DoNotOptimize(ws.publish(ws.files[0]));
  }
}
BENCHMARK(BM_UpToDateAfterEditOfTheSameFile)->Arg(1000)->Arg(10000)->ArgName("files");

// Every file published once from cold; the heap growth per memo includes the memoised values (the
// syntax trees dominate), the framework's own bytes do not.
void BM_MemoryPerMemoisedQuery(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    auto ws = std::make_unique<SyntheticWorkspace>(n);
    const std::size_t heap_before = mallinfo2().uordblks;
    benchmark::DoNotOptimize(ws->publish_all());
    const std::size_t heap_growth = mallinfo2().uordblks - heap_before;
    const inc::StorageStats stats = ws->database.stats();
    state.counters["memos"] = static_cast<double>(stats.memos);
    state.counters["framework_B_per_memo"] =
        static_cast<double>(stats.framework_bytes) / stats.memos;
    state.counters["heap_B_per_memo"] = static_cast<double>(heap_growth) / stats.memos;
  }
}
BENCHMARK(BM_MemoryPerMemoisedQuery)
    ->Arg(1000)
    ->Arg(10000)
    ->ArgName("files")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// An edit of one file's text, then the workspace's indexes over every file's path (what model and
// path resolution read) brought up to date: they read only durable fields, so the cost must not
// grow with N.
void BM_PathIndexesAfterAnEdit(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  SyntheticWorkspace ws(n);
  const db::ProjectInput project = *ws.database.find_project("/ws");
  auto indexes = [&] {
    benchmark::DoNotOptimize(inc::fetch<db::ModelNameIndexQuery>(ws.database, ws.workspace));
    benchmark::DoNotOptimize(db::model_path_index(ws.database, project, ws.workspace));
  };
  indexes();
  const std::size_t edited = n / 2;
  int edit = 0;
  for (auto _ : state) {
    ws.database.upsert_source_file("/ws/models/model_" + std::to_string(edited) + ".sql",
                                   model_text(edited, n, ++edit), "/ws");
    indexes();
  }
}
BENCHMARK(BM_PathIndexesAfterAnEdit)->Arg(2000)->Arg(20000)->ArgName("files");

// ---- A chain of models ----
//
// model_0 reads model_1, which reads model_2, ... down to model_50, which reads a source; every
// other model reads a source only. A model's check reports its parse errors and, when it reads
// another model, how many columns it gets from upstream; the other models are clean.

constexpr std::size_t kChain = 50;

std::string chain_text(std::size_t i, int edit) {
  const std::string from = i < kChain ? "quilm.models.model_" + std::to_string(i + 1) + " AS o"
                                      : std::string("quilm.sources.shop.orders AS o");
  return "---\nname: model_" + std::to_string(i) + "\n---\nSELECT o.id, o.amount * " +
         std::to_string(edit) + " AS c" + std::to_string(i) + "_" + std::to_string(edit % 2) +
         ", o.status AS s" + std::to_string(i) + "\nFROM " + from + "\nWHERE o.status = 'open'\n";
}

// The model a model name resolves to, through the workspace's models.
struct ResolveModel : db::DatabaseQuery<db::ResolveRefArgs, std::optional<db::SourceFile>> {
  static Value compute(const db::Database& database, db::ResolveRefArgs args) {
    const auto& [workspace, name] = database.fields(args);
    for (const auto& [path, model] : *db::all_models(database, workspace)) {
      if (model.name == name) return database.find_source_file(path);
    }
    return std::nullopt;
  }
};

// The column names a model offers: those it names with AS, then those of the model it reads.
struct UpstreamColumns : db::DatabaseQuery<db::SourceFile, std::vector<std::string>> {
  static Value compute(const db::Database& database, db::SourceFile file) {
    if (!db::parse_model(database, file)) return {};
    const std::string& text = *database.text(file);
    Value columns;
    for (std::size_t at = text.find(" AS "); at != std::string::npos;
         at = text.find(" AS ", at + 4)) {
      const std::size_t end = text.find_first_of(",\n", at + 4);
      columns.push_back(text.substr(at + 4, end - at - 4));
    }
    const std::size_t ref = text.find("quilm.models.");
    if (ref == std::string::npos) return columns;
    const std::size_t name_at = ref + std::string("quilm.models.").size();
    const std::string name = text.substr(name_at, text.find(' ', name_at) - name_at);
    const db::Workspace workspace = *database.workspace();
    const std::optional<db::SourceFile> upstream =
        *inc::fetch<ResolveModel>(database, database.intern<db::ResolveRefArgs>(workspace, name));
    if (!upstream) return columns;
    const auto more = inc::fetch<UpstreamColumns>(database, *upstream);
    columns.insert(columns.end(), more->begin(), more->end());
    return columns;
  }
};

struct ChainCheck : db::DatabaseQuery<db::CheckFileDiagnosticsArgs, inc::Unit> {
  static Value compute(const db::Database& database, db::CheckFileDiagnosticsArgs args) {
    const db::SourceFile file = push_parse_errors(database, args);
    const std::string& text = *database.text(file);
    if (text.find("quilm.models.") != std::string::npos) {
      typing::Diagnostic d;
      d.message =
          std::to_string(inc::fetch<UpstreamColumns>(database, file)->size()) + " columns upstream";
      d.severity = typing::Severity::Hint;
      db::push_diagnostic(std::move(d));
    }
    return {};
  }
};

struct ChainWorkspace {
  db::Database database;
  std::vector<db::SourceFile> files;
  db::Workspace workspace = db::Workspace::from_index(0);

  explicit ChainWorkspace(std::size_t n) {
    const db::ProjectInput project = upsert_project_from_disk(database, "/ws", "");
    for (std::size_t i = 0; i < n; ++i) {
      files.push_back(database.upsert_source_file(path(i), chain_text(i, 0), "/ws"));
    }
    database.set_workspace(files, {project});
    workspace = *database.workspace();
  }
  static std::string path(std::size_t i) {
    return "/ws/models/model_" + std::to_string(i) + ".sql";
  }

  void edit(std::size_t i, int edit) {
    database.upsert_source_file(path(i), chain_text(i, edit), "/ws");
  }

  template <class C>
  static std::size_t diagnostics(const C& context, db::Workspace workspace, db::SourceFile file) {
    return db::accumulated_diagnostics<ChainCheck>(
               context, context.template intern<db::CheckFileDiagnosticsArgs>(file, workspace))
        .size();
  }
  std::size_t diagnostics(db::SourceFile file) const {
    return diagnostics(database, workspace, file);
  }
};

// An edit, then the diagnostics of model_0: of model_0 itself (its 50 upstream models are only
// re-validated) or of model_50 at the bottom (a column name changes, so all 50 run again).
void BM_EditToDiagnosticsAtopAChainOf50Models(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::size_t edited = state.range(1) == 0 ? 0 : kChain;
  ChainWorkspace ws(n);
  for (db::SourceFile file : ws.files) ws.diagnostics(file);
  int edit = 0;
  for (auto _ : state) {
    ws.edit(edited, ++edit);
    if (ws.diagnostics(ws.files[0]) != 1) state.SkipWithError("model_0 has one diagnostic");
  }
}
BENCHMARK(BM_EditToDiagnosticsAtopAChainOf50Models)
    ->ArgsProduct({{1000, 10000}, {0, 1}})
    ->ArgNames({"files", "edited_bottom"})
    ->Unit(benchmark::kMicrosecond);

// The diagnostics of a clean model: in the revision they were read in, or after an edit of an
// unrelated model.
void BM_AccumulatedReadOfACleanFile(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const bool after_edit = state.range(1) != 0;
  ChainWorkspace ws(n);
  for (db::SourceFile file : ws.files) ws.diagnostics(file);
  const db::SourceFile clean = ws.files[n - 1];
  int edit = 0;
  for (auto _ : state) {
    if (after_edit) {
      state.PauseTiming();
      ws.edit(n / 2, ++edit);
      state.ResumeTiming();
    }
    if (ws.diagnostics(clean) != 0) state.SkipWithError("the file is clean");
  }
}
BENCHMARK(BM_AccumulatedReadOfACleanFile)
    ->ArgsProduct({{10000}, {0, 1}})
    ->ArgNames({"files", "after_edit"});

// Every file checked from cold by T threads, each over its own snapshot and every T-th file: with
// the database's own checks (what publication reads: parse errors and the per-file advice), or with
// the chain's check, whose first 51 files resolve model references through the workspace-wide
// model list (one query over every file, so one thread's work; the files are taken from the last,
// so the per-file parses run in parallel before it is needed).
void BM_CheckAllFiles(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto threads = static_cast<std::size_t>(state.range(1));
  const bool chain = state.range(2) != 0;
  for (auto _ : state) {
    ChainWorkspace ws(n);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < threads; ++t) {
      workers.emplace_back([&ws, t, threads, n, chain] {
        const db::Database snapshot = inc::snapshot(ws.database);
        for (std::size_t i = t; i < n; i += threads) {
          const db::SourceFile file = ws.files[n - 1 - i];
          if (chain) {
            benchmark::DoNotOptimize(ChainWorkspace::diagnostics(snapshot, ws.workspace, file));
          } else {
            benchmark::DoNotOptimize(checks::check_file_diagnostics(snapshot, file, ws.workspace));
            benchmark::DoNotOptimize(checks::check_type_diagnostics(snapshot, file, ws.workspace));
          }
        }
      });
    }
    for (std::thread& w : workers) w.join();
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}
BENCHMARK(BM_CheckAllFiles)
    ->ArgsProduct({{10000}, {1, 2, 4, 8}, {0, 1}})
    ->ArgNames({"files", "threads", "chain"})
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
