// The query database on a synthetic workspace of N SQL model files: the time to bring one file's
// parse-dependent queries up to date after an edit of another file (it must not grow with N), and
// the memory held per memoised query once every file's queries have run.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <memory>
#include <string>
#include <vector>

#include "db/database.hpp"
#include "db/file_queries.hpp"

namespace {

using namespace quilm;

// Stands in for the file checks: reads the parse and pushes one diagnostic per parse error, plus
// one when the file is a model.
struct ParseCheck : db::DatabaseQuery<db::CheckFileDiagnosticsArgs, inc::Unit> {
  static Value compute(const db::Database& database, db::CheckFileDiagnosticsArgs args) {
    const db::SourceFile file = std::get<0>(database.fields(args));
    for (const parser::ParseError& error : db::parse_file(database, file)->errors) {
      db::Diagnostic d;
      d.message = error.message;
      d.code = db::DiagnosticCode::ParseError;
      db::push_diagnostic(std::move(d));
    }
    if (db::ModelPtr model = db::parse_model(database, file)) {
      db::Diagnostic d;
      d.message = "model " + model->name;
      d.severity = db::Severity::Hint;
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
    const db::ProjectInput project = database.upsert_project("/ws", "");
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

}  // namespace

BENCHMARK_MAIN();
