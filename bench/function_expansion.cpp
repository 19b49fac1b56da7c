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
#include "db/database.hpp"

namespace {

using namespace quilm;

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

void check_diamond(benchmark::State& state, const std::string& functions, const std::string& model,
                   Checked checked = Checked::Model) {
  std::string pattern = (std::filesystem::temp_directory_path() / "quilm-diamond-XXXXXX").string();
  const std::filesystem::path root = ::mkdtemp(pattern.data());
  std::ofstream(root / "quilm.yml") << "name: bench\ntargets: {}\npaths: [src]\n";
  std::size_t diagnostics = 0;
  for (auto _ : state) {
    db::Database db;
    const db::ProjectInput project = db.upsert_project(root, "");
    std::vector<db::SourceFile> files = {
        db.upsert_source_file(root / "src/functions/diamond.sql", functions, root),
        db.upsert_source_file(root / "src/models/src.sql", "SELECT 1 AS id", root),
        db.upsert_source_file(root / "src/models/m.sql", model, root),
    };
    db.set_workspace(files, {project});
    const db::SourceFile file = checked == Checked::Model ? files.back() : files.front();
    diagnostics = db::check_file_diagnostics(db, file, *db.workspace()).size();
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

}  // namespace

BENCHMARK_MAIN();
