// Fuzzes the semantics of one model file inside a small fixed project: the file is
// src/models/fuzzed.sql beside an upstream model that reads it back (so the file can close a cycle
// of models reading each other), a model over a declared source, a seed, a sources file, a file of
// functions (src/functions/lib.sql: table, struct, fragment and untyped functions, some over the
// fuzzed model) and a model that calls them with the fuzzed model as argument. Each text is an
// edit of the file, after which the type queries of the file and of the upstream model, both check
// queries of the file, and the checks of the calling model run. Nothing may crash or hang; asked
// twice, every query gives the same answer; each typed schema has the columns of the file's own
// schema.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include <unistd.h>

#include "checks/checks.hpp"
#include "checks/model_schemas.hpp"
#include "checks/type_context_query.hpp"
#include "invariant.hpp"
#include "db/tests/project_on_disk.hpp"

using quilm::db::test_support::upsert_project_from_disk;

namespace {

using namespace quilm;
namespace fs = std::filesystem;

const char* const kSources =
    "sources:\n  shop:\n    tables:\n      orders:\n        columns:\n"
    "          - {name: a, type: INTEGER}\n          - {name: b, type: VARCHAR}\n"
    "          - {name: c}\n";

const char* const kFunctions =
    "quilm.define rows_of(t: TableExpr) -> TableExpr AS (SELECT * FROM t)\n"
    "quilm.define ids(t: TableExpr<{id: INTEGER}>) -> TableExpr AS (SELECT t.id FROM t)\n"
    "quilm.define both(t: TableExpr) -> TableExpr AS\n"
    "  (SELECT * FROM quilm.functions.rows_of(t) x JOIN quilm.functions.ids(t) y ON true)\n"
    "quilm.define over_fuzzed(p: Expr<BOOLEAN>) -> TableExpr AS\n"
    "  (SELECT * FROM quilm.models.fuzzed WHERE p)\n"
    "quilm.define loose(v, w: Expr<INTEGER> = 1) AS (quilm.functions.loose(v) + w + v)\n"
    "quilm.define shaped(r: Expr<Struct<{id: INTEGER, ..rest}>>) -> Expr<INTEGER> AS (1)\n";
const char* const kCaller =
    "SELECT b.*, quilm.functions.loose(b.id) AS l, quilm.functions.shaped(b) AS s\n"
    "FROM quilm.functions.both(quilm.models.fuzzed) b\n"
    "JOIN quilm.functions.over_fuzzed(id > 1) f ON true\n"
    "WHERE quilm.functions.coalesce(b.id, 0) > 0\n";

// One database for the whole run, as the server keeps one: the project's files are written to a
// scratch directory, read once by the queries that scan the disk (seeds, source files), and removed
// at once, since libFuzzer may end the process without running destructors. Each input is then an
// edit of the fuzzed file.
struct Fixture {
  db::Database db;
  fs::path root =
      fs::temp_directory_path() / ("quilm-fuzz-model-checks-" + std::to_string(::getpid()));
  db::SourceFile fuzzed = db::SourceFile::from_index(0);
  db::SourceFile upstream = fuzzed;
  db::SourceFile caller = fuzzed;
  db::Workspace workspace = db::Workspace::from_index(0);

  Fixture() {
    fs::create_directories(root / "src/models");
    fs::create_directories(root / "src/seeds");
    fs::create_directories(root / "src/functions");
    std::ofstream(root / "quilm.yml")
        << "name: shop\npaths: [src]\ntargets:\n  dev: {type: duckdb, schema: main}\n";
    std::ofstream(root / "src/seeds/countries.csv") << "code,population\nfr,68\nde,84\n";
    const db::ProjectInput project = upsert_project_from_disk(db, root, kSources);
    fuzzed = db.upsert_source_file(root / "src/models/fuzzed.sql",
                                   "SELECT c.code FROM quilm.seeds.countries c", root);
    upstream = db.upsert_source_file(
        root / "src/models/upstream.sql",
        "SELECT *, CAST(a AS INTEGER) AS id, o.b AS status FROM quilm.models.fuzzed o", root);
    const db::SourceFile orders =
        db.upsert_source_file(root / "src/models/orders.sql",
                              "SELECT CAST(a AS INTEGER) AS id, CAST(b AS VARCHAR) AS status, c "
                              "FROM quilm.sources.shop.orders",
                              root);
    const db::SourceFile functions =
        db.upsert_source_file(root / "src/functions/lib.sql", kFunctions, root);
    caller = db.upsert_source_file(root / "src/models/caller.sql", kCaller, root);
    db.set_workspace({fuzzed, upstream, orders, functions, caller}, {project});
    workspace = *db.workspace();
    for (db::SourceFile file : {fuzzed, upstream, orders, functions, caller}) {
      checks::check_file_diagnostics(db, file, workspace);
      checks::check_type_diagnostics(db, file, workspace);
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

template <class Call>
void twice_equal(Call call, const char* what) {
  fuzz::check(*call() == *call(), what);
}

void run(std::string_view text) {
  static Fixture fixture;
  db::Database& db = fixture.db;
  const db::Workspace workspace = fixture.workspace;
  const db::SourceFile fuzzed = fixture.fuzzed;
  const db::SourceFile upstream = fixture.upstream;
  db.upsert_source_file(*db.path(fuzzed), std::string(text), fixture.root);

  for (db::SourceFile file : {fuzzed, upstream}) {
    twice_equal([&] { return checks::type_context(db, file, workspace); }, "type context");
    const auto typed = checks::typed_model_schema(db, file, workspace);
    fuzz::check(typed->columns().size() == db::model_schema(db, file)->columns.size() &&
                    typed->column_types.size() == typed->columns().size(),
                "one typed column per column");
    twice_equal([&] { return checks::resolved_model_schema(db, file, workspace); }, "resolved schema");
    twice_equal([&] { return checks::model_input_constraints(db, file, workspace); }, "constraints");
    twice_equal([&] { return checks::model_function_type(db, file, workspace); }, "function type");
    twice_equal([&] { return checks::available_columns(db, file, workspace); }, "available columns");
  }
  const auto file_diagnostics = checks::check_file_diagnostics(db, fuzzed, workspace);
  fuzz::check(file_diagnostics == checks::check_file_diagnostics(db, fuzzed, workspace),
              "file diagnostics");
  const auto type_diagnostics = checks::check_type_diagnostics(db, fuzzed, workspace);
  fuzz::check(type_diagnostics == checks::check_type_diagnostics(db, fuzzed, workspace),
              "type diagnostics");
  const auto caller_diagnostics = checks::check_file_diagnostics(db, fixture.caller, workspace);
  fuzz::check(caller_diagnostics == checks::check_file_diagnostics(db, fixture.caller, workspace),
              "diagnostics of the calls");
  twice_equal([&] { return checks::type_context(db, fixture.caller, workspace); },
              "type context of the calls");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    run(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const inc::DepthLimitExceeded&) {
    // A chain of queries too deep for this thread's stack: the caller's answer is absent.
  }
  return 0;
}
