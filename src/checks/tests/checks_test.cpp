/*
 * Tests check_file_diagnostics on single files: SQL parse errors, the invalid-model warning for
 * files under models, and the advice to pin a seed's schema. Each case builds a fresh Database,
 * upserts the file with its project root, sets a workspace holding only that file (plus the
 * project when there is one), and compares whole diagnostic vectors. The seed test then changes
 * the disk, the CSV's text and the project's recorded files one at a time, showing that only the
 * recorded sidecars change the advice.
 */
#include "checks/checks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/tests/temp_tree.hpp"
#include "typing/tests/diagnostic_print.hpp"
#include "db/tests/project_on_disk.hpp"

using quilm::db::test_support::upsert_project_from_disk;

namespace quilm::checks {

using namespace db;
using namespace typing;
namespace {

using quilm::test_support::TempTree;

// A file-level warning: the range is left at DiagnosticRange{}, and data is empty unless the
// diagnostic carries a payload such as MissingSeedSidecar.
Diagnostic file_warning(const char* message, DiagnosticCode code,
                        std::optional<DiagnosticData> data = std::nullopt) {
  return Diagnostic{message, std::move(data), DiagnosticRange{}, Severity::Warning, code};
}

Diagnostic parse_error(const char* message, DiagnosticRange range) {
  return Diagnostic{message, std::nullopt, range, Severity::Error, DiagnosticCode::ParseError};
}

// Replaces the workspace with just this file before checking. It also expects the type diagnostics
// to be empty, so every case here is judged by the file diagnostics alone.
std::vector<Diagnostic> checked(Database& db, SourceFile file) {
  db.set_workspace({file}, {});
  std::vector<Diagnostic> all = check_file_diagnostics(db, file, *db.workspace());
  EXPECT_TRUE(check_type_diagnostics(db, file, *db.workspace()).empty());
  return all;
}

TEST(CheckFileDiagnostics, ParseErrorsThenTheInvalidModelWarningOfFilesUnderModels) {
  const Diagnostic invalid_model =
      file_warning("File does not contain a valid SQL query", DiagnosticCode::InvalidModel);
  struct Case {
    const char* path;
    std::string text;
    std::vector<Diagnostic> expected;
  };
  // Ranges are byte offsets. In the second case the first line is 8 + 4 + 7 + 1 = 20 bytes, and
  // the second line adds 3 + 2 + 4 + 4, so `)` lies at 33-34. In "select 1 from (\n" both errors
  // sit at byte 16, the end of input. A definition file under models gets invalid_model even when
  // it also has a parse error; under macros it gets none.
  const std::vector<Case> cases = {
      {"/p/models/a.sql", "SELECT 1 FROM t", {}},
      // Ranges are bytes of the file's own text.
      {"/p/models/a.sql",
       "SELECT '\xF0\x9F\x98\x80' AS a,\n  '\xC3\xA9\xF0\x9F\x98\x80' + ) FROM t",
       {parse_error("Expected expression, found RPAREN", {33, 34})}},
      {"/p/models/helpers.sql", "quilm.define f() AS (1)", {invalid_model}},
      {"/p/models/a.sql",
       "select 1 from (\n",
       {parse_error("Expected SELECT in subquery", {16, 16}),
        parse_error("Expected RPAREN, found EOF", {16, 16})}},
      {"/p/models/helpers.sql",
       "quilm.define f() AS (1 +)",
       {parse_error("Expected expression, found RPAREN", {24, 25}), invalid_model}},
      {"/p/macros/helpers.sql", "quilm.define f() AS (1)", {}},
      {"/p/models/multi.sql::a", "", {}},
      {"/p/models/notes.md", "", {invalid_model}},  // any other extension is checked as SQL
      // YAML an editor opens beside the models is no SQL: no parse error, no invalid-model warning.
      {"/p/quilm.yml", "name: shop\nversion: 1\n", {}},
      {"/p/models/schema.yml", "models:\n  - name: orders\n", {}},
      {"/p/seeds/countries.yaml", "columns:\n  - name: code\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " | " + c.text);
    // A new Database for each case, so no file or workspace from an earlier case can leak into the
    // next.
    Database db;
    EXPECT_EQ(checked(db, db.upsert_source_file(c.path, c.text, "/p")), c.expected);
  }
}

TEST(CheckFileDiagnostics, ASeedIsOnlyAdvisedToPinItsSchema) {
  struct Case {
    const char* sidecar;  // written beside the CSV file before the project is read; nullptr for none
    bool in_project;      // the CSV file belongs to the registered project
    bool advised;
  };
  // Only a recorded "orders.yml" inside the project silences the advice; "orders.yaml" does not
  // count, and a CSV outside the project is always advised.
  const std::vector<Case> cases = {{nullptr, true, true},
                                   {"orders.yml", true, false},
                                   {"orders.yaml", true, true},
                                   {"orders.yml", false, true}};  // no project records it
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sidecar ? c.sidecar : "no sidecar") +
                 (c.in_project ? "" : ", outside the project"));
    TempTree tree;
    // The text would not parse as SQL, yet no parse error is expected, so a CSV is not checked as
    // SQL.
    const std::filesystem::path csv = tree.file("models/orders.csv", "id,amount\n1,(\n");
    if (c.sidecar) tree.file(std::string("models/") + c.sidecar, "columns: []\n");
    Database db;
    // Reads the project from disk, which records any sidecar present at this moment.
    const ProjectInput project = upsert_project_from_disk(db, tree.root(), "");
    // The advice always names "orders.yml", whichever sidecar the case wrote.
    const std::filesystem::path sidecar = tree / "models/orders.yml";
    const auto advice = [&](bool advised) {
      std::vector<Diagnostic> expected;
      if (advised) {
        expected.push_back(
            file_warning("Seed schema is inferred and may drift if the CSV changes \u2014 pin it",
                         DiagnosticCode::MissingSeedSidecar, MissingSeedSidecar{csv, sidecar}));
      }
      return expected;
    };
    // An empty root leaves the file outside every project.
    const SourceFile file =
        db.upsert_source_file(csv, "id,amount\n1,(\n", c.in_project ? tree.root() : "");
    db.set_workspace({file}, {project});
    EXPECT_EQ(check_file_diagnostics(db, file, *db.workspace()), advice(c.advised));

    // The disk alone changes nothing, the CSV's text either: the advice follows the sidecars the
    // project's files record, which the edge keeps current.
    if (c.sidecar && std::string(c.sidecar) == "orders.yml") {
      std::filesystem::remove(sidecar);
    } else {
      tree.file("models/orders.yml", "columns: []\n");
    }
    // New CSV text on the same path; the expected advice stays the same.
    db.upsert_source_file(csv, "id,amount\n2,(\n", c.in_project ? tree.root() : "");
    EXPECT_EQ(check_file_diagnostics(db, file, *db.workspace()), advice(c.advised));
    core::ProjectFiles files = *db.project_files(project);
    // Toggles the recorded sidecar: erase returns 0 when it was absent, and then it is inserted.
    // For {"orders.yml", true, false}, the erase succeeds and the advice returns.
    if (!files.sidecars.erase(sidecar)) files.sidecars.insert(sidecar);
    db.set_project_files(project, std::move(files));
    // Outside the project nothing records the file, so the advice stays on.
    EXPECT_EQ(check_file_diagnostics(db, file, *db.workspace()),
              advice(c.in_project ? !c.advised : true));
  }
}

TEST(CheckFileDiagnostics, FollowTheFilesText) {
  Database db;
  const SourceFile file = db.upsert_source_file("/p/models/a.sql", "select (", "/p");
  EXPECT_EQ(checked(db, file).size(), 2u);
  db.upsert_source_file("/p/models/a.sql", "select 1", "/p");
  EXPECT_TRUE(checked(db, file).empty());
}

}  // namespace
}  // namespace quilm::checks
