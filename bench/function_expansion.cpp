// Calls of functions whose call graph is a diamond: at each level two functions, each calling both
// functions of the next level, so that a call of the top reaches the bottom along 2^levels paths.
// Each called body is expanded at the call (table functions through their query bodies, and
// functions with an untyped parameter through their expressions); expansions and the columns of
// table calls are remembered per check, so the cost grows with the number of functions, not of
// paths. Each iteration checks the calling model (or the function file) cold, in a new database.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "checks/checks.hpp"
#include "analysis/analysis.hpp"
#include "db/database.hpp"
#include "lsp/publish.hpp"
#include "lspfw/protocol.hpp"
#include "db/tests/project_on_disk.hpp"

using quilm::db::test_support::upsert_project_from_disk;

namespace {

using namespace quilm;

// The database as the server's request sees it, for an editor counting in UTF-16.
analysis::Analysis utf16_snapshot(const db::Database& db) {
  return analysis::Analysis(db, std::make_shared<const analysis::WorkspaceView>(),
                            PositionEncoding::Utf16);
}

std::string fn(char side, int level) { return std::string(1, side) + "_" + std::to_string(level); }

// With an error at the bottom, the last level's `a` calls a function that does not exist (or,
// for expression functions, reads a name that nothing holds): one finding reached along every
// path, which each call reports once.
enum class Bottom : std::uint8_t { Clean, Error };

// Table functions: each level selects from both functions of the next one.
std::string table_functions(int levels, Bottom bottom = Bottom::Clean) {
  std::string sql;
  for (int level = 0; level < levels; ++level) {
    for (char side : {'a', 'b'}) {
      sql += "quilm.define " + fn(side, level) + "(t: TableExpr) -> TableExpr AS (";
      if (level + 1 == levels) {
        sql += "SELECT * FROM t";
        if (bottom == Bottom::Error && side == 'a') sql += " WHERE quilm.functions.nope(1)";
      } else {
        sql += "SELECT * FROM quilm.functions." + fn('a', level + 1) +
               "(t) x JOIN quilm.functions." + fn('b', level + 1) + "(t) y ON true";
      }
      sql += ")\n";
    }
  }
  return sql;
}

// Expression functions with an untyped parameter, so every call expands its callee's body.
std::string expression_functions(int levels, Bottom bottom = Bottom::Clean) {
  std::string sql;
  for (int level = 0; level < levels; ++level) {
    for (char side : {'a', 'b'}) {
      sql += "quilm.define " + fn(side, level) + "(v) AS (";
      if (level + 1 == levels) {
        sql += bottom == Bottom::Error && side == 'a' ? "v + bogus" : "v + 1";
      } else {
        sql += "quilm.functions." + fn('a', level + 1) + "(v) + quilm.functions." +
               fn('b', level + 1) + "(v)";
      }
      sql += ")\n";
    }
  }
  return sql;
}

// Which file's diagnostics are computed: the calling model's or the function file's own.
enum class Checked : std::uint8_t { Model, FunctionFile };

double peak_rss_mb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// A new project directory holding only its quilm.yml (the database reads it from disk); the
// caller removes it.
std::filesystem::path project_root() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quilm-diamond-XXXXXX").string();
  const std::filesystem::path root = ::mkdtemp(pattern.data());
  std::ofstream(root / "quilm.yml") << "name: bench\ntargets: {}\npaths: [src]\n";
  return root;
}

// The function file, a one-column model named `upstream` and the model calling the functions,
// loaded into `db` as the workspace of the project at `root`; the files in that order.
std::vector<db::SourceFile> load(db::Database& db, const std::filesystem::path& root,
                                 const std::string& functions, const std::string& upstream,
                                 const std::string& model) {
  const db::ProjectInput project = upsert_project_from_disk(db, root, "");
  std::vector<db::SourceFile> files = {
      db.upsert_source_file(root / "src/functions/functions.sql", functions, root),
      db.upsert_source_file(root / "src/models" / (upstream + ".sql"), "SELECT 1 AS id\n", root),
      db.upsert_source_file(root / "src/models/m.sql", model, root),
  };
  db.set_workspace(files, {project});
  return files;
}

void check_diamond(benchmark::State& state, const std::string& functions, const std::string& model,
                   Checked checked = Checked::Model) {
  const std::filesystem::path root = project_root();
  std::size_t diagnostics = 0;
  for (auto _ : state) {
    db::Database db;
    const std::vector<db::SourceFile> files = load(db, root, functions, "src", model);
    const db::SourceFile file = checked == Checked::Model ? files.back() : files.front();
    diagnostics = checks::check_file_diagnostics(db, file, *db.workspace()).size();
    benchmark::DoNotOptimize(diagnostics);
  }
  state.counters["functions"] = static_cast<double>(2 * state.range(0));
  state.counters["diagnostics"] = static_cast<double>(diagnostics);
  // The process's peak so far: run one benchmark per process to read it for that one alone.
  state.counters["peak_rss_mb"] = peak_rss_mb();
  std::filesystem::remove_all(root);
}

void BM_TableFunctionDiamond(benchmark::State& state) {
  check_diamond(state, table_functions(static_cast<int>(state.range(0))),
                "SELECT * FROM quilm.functions.a_0(quilm.models.src)");
}
BENCHMARK(BM_TableFunctionDiamond)->Arg(5)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond);

void BM_ExpressionFunctionDiamond(benchmark::State& state) {
  check_diamond(state, expression_functions(static_cast<int>(state.range(0))),
                "SELECT quilm.functions.a_0(1) AS v");
}
BENCHMARK(BM_ExpressionFunctionDiamond)->Arg(5)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond);

// One error at the bottom of the diamond, checked at the model's call and in the function file
// (where every call in a body reaches it). Target at 20 levels: under 50 ms and 100 MB each.
void BM_TableDiamondErrorAtBottom(benchmark::State& state) {
  check_diamond(state, table_functions(static_cast<int>(state.range(0)), Bottom::Error),
                "SELECT * FROM quilm.functions.a_0(quilm.models.src)",
                state.range(1) == 0 ? Checked::Model : Checked::FunctionFile);
}
BENCHMARK(BM_TableDiamondErrorAtBottom)
    ->ArgNames({"levels", "function_file"})
    ->ArgsProduct({{10, 12, 20}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

void BM_ExpressionDiamondErrorAtBottom(benchmark::State& state) {
  check_diamond(state, expression_functions(static_cast<int>(state.range(0)), Bottom::Error),
                "SELECT quilm.functions.a_0(1) AS v",
                state.range(1) == 0 ? Checked::Model : Checked::FunctionFile);
}
BENCHMARK(BM_ExpressionDiamondErrorAtBottom)
    ->ArgNames({"levels", "function_file"})
    ->ArgsProduct({{10, 12, 20}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// A model of N calls of one typed function, each its own select item, published cold (every
// check of the model, as the editor receives them): the calls' positions and checks should cost as
// little per call at 20,000 calls as at 2,000 (target: 20,000 under 300 ms). With written_out, each
// call is written as its body instead, for what the rest of the model's checks cost.
void BM_ModelOfManyCalls(benchmark::State& state) {
  const auto calls = static_cast<int>(state.range(0));
  const std::string item = state.range(1) == 0 ? "quilm.functions.inc(o.id)" : "o.id + 1";
  std::string model = "SELECT\n";
  for (int i = 0; i < calls; ++i) {
    model += "  " + item + " AS c" + std::to_string(i) + (i + 1 < calls ? ",\n" : "\n");
  }
  model += "FROM quilm.models.o AS o\n";
  const std::filesystem::path root = project_root();
  std::size_t diagnostics = 0;
  for (auto _ : state) {
    db::Database db;
    const std::vector<db::SourceFile> files = load(
        db, root, "quilm.define inc(x: Expr<INTEGER>) -> Expr<INTEGER> AS (x + 1)\n", "o", model);
    diagnostics = lsp::document_diagnostics(utf16_snapshot(db), *db.path(files.back()))
                      .diagnostics.size();
    benchmark::DoNotOptimize(diagnostics);
  }
  state.counters["diagnostics"] = static_cast<double>(diagnostics);
  state.counters["model_kb"] = static_cast<double>(model.size()) / 1e3;
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_ModelOfManyCalls)
    ->ArgNames({"calls", "written_out"})
    ->ArgsProduct({{2000, 20000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// A chain of N functions, each calling the next, with an error in the last body, published as
// the editor receives it (positions recounted, converted, serialised), cold: for the model that
// calls the top and for the function file, where every call of the chain reaches the error.
// Target at 1,000 levels: under 2 s. The published bytes and frames should grow with the depth,
// not with its square.
void BM_ChainErrorAtBottomPublished(benchmark::State& state) {
  const auto depth = static_cast<int>(state.range(0));
  std::string functions;
  for (int i = 0; i + 1 < depth; ++i) {
    functions += "quilm.define f" + std::to_string(i) + "(x) AS (quilm.functions.f" +
                 std::to_string(i + 1) + "(x))\n";
  }
  functions += "quilm.define f" + std::to_string(depth - 1) + "(x) AS (x + nosuch)\n";
  const std::filesystem::path root = project_root();
  const std::filesystem::path published =
      state.range(1) == 0 ? root / "src/models/m.sql" : root / "src/functions/functions.sql";
  std::size_t diagnostics = 0;
  std::size_t bytes = 0;
  std::size_t frames = 0;
  for (auto _ : state) {
    db::Database db;
    load(db, root, functions, "o",
         "SELECT quilm.functions.f0(o.id) AS v\nFROM quilm.models.o AS o\n");
    const lsp::DocumentPublication publication =
        lsp::document_diagnostics(utf16_snapshot(db), published);
    const lspfw::Json json = publication.diagnostics;
    bytes = json.dump().size();
    diagnostics = publication.diagnostics.size();
    frames = 0;
    for (const lspfw::Diagnostic& d : publication.diagnostics) {
      if (d.related_information) frames += d.related_information->size();
    }
  }
  state.counters["diagnostics"] = static_cast<double>(diagnostics);
  state.counters["related"] = static_cast<double>(frames);
  state.counters["json_mb"] = static_cast<double>(bytes) / 1e6;
  state.counters["peak_rss_mb"] = peak_rss_mb();
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_ChainErrorAtBottomPublished)
    ->ArgNames({"depth", "function_file"})
    ->ArgsProduct({{100, 1000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
