// Fuzzes the semantics of one model file inside a small fixed project: the file is
// src/models/fuzzed.sql beside an upstream model that reads it back (so the file can close a cycle
// of models reading each other), a model over a declared source, a seed and a sources file. For
// each text the type queries of the file and both check queries run on a fresh database. Nothing
// may crash or hang; asked twice, every query gives the same answer; each typed schema has the
// columns of the file's own schema.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include <unistd.h>

#include "checks/checks.hpp"
#include "db/model_schemas.hpp"
#include "db/type_context_query.hpp"
#include "invariant.hpp"

namespace {

using namespace quilm;
namespace fs = std::filesystem;

// The project's files on disk, written once per process, never changed and removed at exit: the
// queries read the configuration, seeds and source files from there.
struct ProjectDir {
  fs::path root =
      fs::temp_directory_path() / ("quilm-fuzz-model-checks-" + std::to_string(::getpid()));
  ProjectDir() {
    fs::create_directories(root / "src/models");
    fs::create_directories(root / "src/seeds");
    std::ofstream(root / "quilm.yml")
        << "name: shop\npaths: [src]\ntargets:\n  dev: {type: duckdb, schema: main}\n";
    std::ofstream(root / "src/seeds/countries.csv") << "code,population\nfr,68\nde,84\n";
  }
  ~ProjectDir() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

const fs::path& project_root() {
  static const ProjectDir dir;
  return dir.root;
}

const char* const kSources =
    "sources:\n  shop:\n    tables:\n      orders:\n        columns:\n"
    "          - {name: a, type: INTEGER}\n          - {name: b, type: VARCHAR}\n"
    "          - {name: c}\n";

template <class Call>
void twice_equal(Call call, const char* what) {
  fuzz::check(*call() == *call(), what);
}

void run(std::string_view text) {
  const fs::path& root = project_root();
  db::Database db;
  const db::ProjectInput project = db.upsert_project(root, kSources);
  const db::SourceFile fuzzed =
      db.upsert_source_file(root / "src/models/fuzzed.sql", std::string(text), root);
  const db::SourceFile upstream = db.upsert_source_file(
      root / "src/models/upstream.sql",
      "SELECT *, CAST(a AS INTEGER) AS id, o.b AS status FROM quilm.models.fuzzed o", root);
  const db::SourceFile orders =
      db.upsert_source_file(root / "src/models/orders.sql",
                            "SELECT CAST(a AS INTEGER) AS id, CAST(b AS VARCHAR) AS status, c FROM "
                            "quilm.sources.shop.orders",
                            root);
  db.set_workspace({fuzzed, upstream, orders}, {project});
  const db::Workspace workspace = *db.workspace();

  for (db::SourceFile file : {fuzzed, upstream}) {
    twice_equal([&] { return db::type_context(db, file, workspace); }, "type context");
    const auto typed = db::typed_model_schema(db, file, workspace);
    fuzz::check(typed->columns.size() == db::model_schema(db, file)->columns.size(),
                "one typed column per column");
    twice_equal([&] { return db::resolved_model_schema(db, file, workspace); }, "resolved schema");
    twice_equal([&] { return db::model_input_constraints(db, file, workspace); }, "constraints");
    twice_equal([&] { return db::model_function_type(db, file, workspace); }, "function type");
    twice_equal([&] { return db::available_columns(db, file, workspace); }, "available columns");
  }
  const auto file_diagnostics = db::check_file_diagnostics(db, fuzzed, workspace);
  fuzz::check(file_diagnostics == db::check_file_diagnostics(db, fuzzed, workspace),
              "file diagnostics");
  const auto type_diagnostics = db::check_type_diagnostics(db, fuzzed, workspace);
  fuzz::check(type_diagnostics == db::check_type_diagnostics(db, fuzzed, workspace),
              "type diagnostics");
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
