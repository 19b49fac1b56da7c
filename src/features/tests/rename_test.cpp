// Prepare-rename and rename of names, models and columns over a small project: each answer is
// shown as the files it would leave, relative to the project root.
#include "features/rename.hpp"

#include "features/column_rename.hpp"
#include "features/tests/apply_edits.hpp"
#include "features/tests/feature_test_util.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace quilm::features {
namespace {

namespace fs = std::filesystem;
using db::test_support::TestProject;
using test_support::marked;

const std::string kSources =
    "sources:\n"
    "  raw:\n"
    "    tables:\n"
    "      payments:\n"
    "        columns:\n"
    "          - name: id\n"
    "          - name: amount  \n"
    "            type: INTEGER\n"
    "      refunds:\n"
    "        columns:\n"
    "          - name: amount\n";

// The text a file holds in the database, or the project's sources text for its sources file.
std::string text_of(TestProject& project, const fs::path& path) {
  if (auto file = project.db().find_source_file(path)) return *project.db().text(*file);
  return *project.db().sources_yaml(project.project());
}

// Each operation in order: "path: text once edited", "create path", "rename old -> new".
std::string shown(TestProject& project, const WorkspaceEdit& edit) {
  std::string out;
  const auto rel = [&](const fs::path& path) {
    return path.lexically_relative(project.root()).string();
  };
  for (const FileOperation& operation : edit.operations) {
    if (!out.empty()) out += "\n";
    if (const auto* edits = std::get_if<FileEdits>(&operation)) {
      out += rel(edits->path) + ": " +
             test_support::apply_edits(text_of(project, edits->path), edits->edits);
    } else if (const auto* create = std::get_if<CreateFile>(&operation)) {
      out += "create " + rel(create->path);
    } else {
      const auto& move = std::get<RenameFile>(operation);
      out += "rename " + rel(move.old_path) + " -> " + rel(move.new_path);
    }
  }
  return out;
}

struct Answer {
  std::string shown;  // the edit, or "null", or "refused: message"
  bool moves = false;
};

Answer rename_at(TestProject& project, const std::string& model, const std::string& marked_text,
                 const std::string& new_name, const VirtualPaths& virtuals = {}) {
  const test_support::Marked m = marked(marked_text);
  project.model(model, m.text);
  const fs::path path = project.root() / ("src/models/" + model + ".sql");
  RenameOutcome outcome = rename(project.db(), {path, path, 0, m.cursor}, new_name, virtuals);
  if (auto* refusal = std::get_if<RenameRefusal>(&outcome)) return {"refused: " + refusal->message};
  auto* edit = std::get_if<RenameEdit>(&outcome);
  if (!edit) return {"null"};
  return {shown(project, edit->edit), edit->move.has_value()};
}

TEST(Rename, NewNamesMustBePlainIdentifiers) {
  EXPECT_EQ(invalid_identifier_message("order-date"), "'order-date' is not a valid SQL identifier");
}

TEST(PrepareRename, RangeAndPlaceholderOfTheNameAtTheCursor) {
  struct Case {
    std::string text;  // "$" at the cursor
    std::optional<PrepareRenameAnswer> expected;
  };
  const std::vector<Case> cases = {
      // A CTE's name, also from the table that reads it: its definition.
      {"WITH recent AS (SELECT 1 AS x) SELECT * FROM rec$ent r",
       PrepareRenameAnswer{{{0, 5}, {0, 11}}, "recent"}},
      {"SELECT * FROM elsew$here", std::nullopt},
      {"SELECT * FROM quilm.models.ord$ers", PrepareRenameAnswer{{{0, 14}, {0, 33}}, "orders"}},
      {"SELECT * FROM quilm.sources.raw.ord$ers",
       PrepareRenameAnswer{{{0, 14}, {0, 38}}, "orders"}},
      {"SELECT o.am$ount FROM quilm.models.orders o",
       PrepareRenameAnswer{{{0, 9}, {0, 15}}, "amount"}},
      {"SELECT 1 $ ", std::nullopt},
  };
  TestProject project;
  for (const Case& c : cases) {
    const test_support::Marked m = marked(c.text);
    project.model("report", m.text);
    const fs::path path = project.root() / "src/models/report.sql";
    EXPECT_EQ(prepare_rename(project.db(), {path, path, 0, m.cursor}), c.expected) << c.text;
  }
}

TEST(Rename, NamesWithinTheirFile) {
  TestProject project;
  EXPECT_EQ(rename_at(project, "report", "WITH recent AS (SELECT 1 AS x) SELECT r.x FROM rec$ent r",
                      "latest")
                .shown,
            "src/models/report.sql: WITH latest AS (SELECT 1 AS x) SELECT r.x FROM latest r");
  // A table that names no CTE is no symbol to rename.
  EXPECT_EQ(rename_at(project, "report", "WITH c AS (SELECT 1) SELECT t.a FROM $t", "u").shown,
            "null");
}

TEST(Rename, ModelsAcrossTheWorkspaceWithTheirFile) {
  TestProject project;
  project.model("orders", "SELECT 1 AS id");
  project.model("a", "SELECT * FROM quilm.models.orders");
  project.model("b", "SELECT o.id FROM quilm.models.orders o JOIN quilm.models.a x ON TRUE");
  const Answer renamed = rename_at(project, "c", "SELECT * FROM quilm.models.or$ders", "sales");
  EXPECT_EQ(
      renamed.shown,
      "src/models/a.sql: SELECT * FROM quilm.models.sales\n"
      "src/models/b.sql: SELECT o.id FROM quilm.models.sales o JOIN quilm.models.a x ON TRUE\n"
      "src/models/c.sql: SELECT * FROM quilm.models.sales\n"
      "rename src/models/orders.sql -> src/models/sales.sql");
  EXPECT_TRUE(renamed.moves);

  // Referenced, but defined nowhere: the references alone, no move.
  const Answer ghost = rename_at(project, "c", "SELECT * FROM quilm.models.gh$ost", "spirit");
  EXPECT_EQ(ghost.shown, "src/models/c.sql: SELECT * FROM quilm.models.spirit");
  EXPECT_FALSE(ghost.moves);

  // Never over another model's file, registered or only on disk.
  EXPECT_EQ(rename_at(project, "c", "SELECT * FROM quilm.models.or$ders", "a").shown,
            "refused: Cannot rename model 'orders' to 'a': " +
                (project.root() / "src/models/a.sql").string() + " already exists");
  fs::create_directories(project.root() / "src/models");
  std::ofstream(project.root() / "src/models/disk.sql") << "SELECT 1";
  EXPECT_EQ(rename_at(project, "c", "SELECT * FROM quilm.models.or$ders", "disk").shown,
            "refused: Cannot rename model 'orders' to 'disk': " +
                (project.root() / "src/models/disk.sql").string() + " already exists");

  // A source path, and a model in a subfolder (its folders name it too), are left alone.
  EXPECT_EQ(rename_at(project, "c", "SELECT * FROM quilm.sources.raw.or$ders", "x").shown, "null");
  project.file("src/models/staging/stg.sql", "SELECT 1 AS x");
  EXPECT_EQ(rename_at(project, "c", "SELECT * FROM quilm.models.staging.st$g", "x").shown, "null");
}

TEST(Rename, ModelsOfSectionsAndPythonFilesAreRefused) {
  TestProject project;
  const fs::path host = project.root() / "src/models/multi.sql";
  const fs::path section = host.string() + "::sect";
  project.file("src/models/multi.sql::sect", "SELECT 1 AS x");
  project.file("src/models/py_made.sql", "SELECT 1 AS y");
  VirtualPaths virtuals;
  virtuals.segments[host] = {analysis::ModelSegment{section, 4}};
  virtuals.python_origins[project.root() / "src/models/py_made.sql"] = {
      project.root() / "src/models/make.py", 2};
  project.model("user", "SELECT * FROM quilm.models.sect, quilm.models.py_made");
  EXPECT_EQ(rename_at(project, "c", "SELECT * FROM quilm.models.se$ct", "x", virtuals).shown,
            "refused: Cannot rename model 'sect': it is defined in a section of " + host.string());
  EXPECT_EQ(rename_at(project, "c", "SELECT * FROM quilm.models.py_m$ade", "x", virtuals).shown,
            "refused: Cannot rename model 'py_made': it is made by the Python file " +
                (project.root() / "src/models/make.py").string());
}

TEST(ColumnRename, AcrossThreeModelsAndTheSourcesFile) {
  TestProject project(kSources, {{"sources.yml", kSources}});
  project.model("base", "SELECT amount, id FROM quilm.sources.raw.payments");
  project.model("other", "SELECT 1 AS id, 2 AS amount");
  project.model("mid", "SELECT * FROM quilm.models.base WHERE amount > 0");
  project.model("top",
                "SELECT m.amount, o.amount AS other_amount\n"
                "FROM quilm.models.mid m JOIN quilm.models.other o ON m.id = o.id");
  project.model("unrelated", "SELECT amount FROM quilm.models.other");
  project.model("above", "SELECT amount FROM quilm.models.top");

  // From the model that reads the source: its own reference, the models downstream (through the
  // `*` of mid), and the source table's declaration; o.amount and the refunds table stay.
  EXPECT_EQ(
      rename_at(project, "base", "SELECT am$ount, id FROM quilm.sources.raw.payments", "total")
          .shown,
      "src/models/base.sql: SELECT total, id FROM quilm.sources.raw.payments\n"
      "src/models/mid.sql: SELECT * FROM quilm.models.base WHERE total > 0\n"
      "src/models/top.sql: SELECT m.total, o.amount AS other_amount\n"
      "FROM quilm.models.mid m JOIN quilm.models.other o ON m.id = o.id\n"
      "sources.yml: " +
          kSources.substr(0, kSources.find("amount  ")) + "total  " +
          kSources.substr(kSources.find("amount  ") + 8));

  // From a model downstream: the definition upstream, then the models reading this one.
  project.model("base", "SELECT amount, id FROM quilm.sources.raw.payments");
  EXPECT_EQ(
      rename_at(project, "mid", "SELECT * FROM quilm.models.base WHERE amou$nt > 0", "total").shown,
      "src/models/mid.sql: SELECT * FROM quilm.models.base WHERE total > 0\n"
      "src/models/base.sql: SELECT total, id FROM quilm.sources.raw.payments\n"
      "src/models/top.sql: SELECT m.total, o.amount AS other_amount\n"
      "FROM quilm.models.mid m JOIN quilm.models.other o ON m.id = o.id");

  // Qualified by the other table: only what reads it.
  project.model("mid", "SELECT * FROM quilm.models.base WHERE amount > 0");
  EXPECT_EQ(rename_at(project, "top",
                      "SELECT m.amount, o.amo$unt AS other_amount\n"
                      "FROM quilm.models.mid m JOIN quilm.models.other o ON m.id = o.id",
                      "x")
                .shown,
            "src/models/top.sql: SELECT m.amount, o.x AS other_amount\n"
            "FROM quilm.models.mid m JOIN quilm.models.other o ON m.id = o.id\n"
            "src/models/other.sql: SELECT 1 AS id, 2 AS x");
  // The column top outputs: upstream through the `*` of mid, and the model reading top.
  EXPECT_EQ(rename_at(project, "top",
                      "SELECT m.amo$unt, o.amount AS other_amount\n"
                      "FROM quilm.models.mid m JOIN quilm.models.other o ON m.id = o.id",
                      "x")
                .shown,
            "src/models/top.sql: SELECT m.x, o.amount AS other_amount\n"
            "FROM quilm.models.mid m JOIN quilm.models.other o ON m.id = o.id\n"
            "src/models/base.sql: SELECT x, id FROM quilm.sources.raw.payments\n"
            "src/models/above.sql: SELECT x FROM quilm.models.top");

  // A model that reads itself: its definition and its references are one group of edits.
  EXPECT_EQ(rename_at(project, "selfish",
                      "SELECT CAST(i$d AS BIGINT), id FROM quilm.models.selfish", "key")
                .shown,
            "src/models/selfish.sql: SELECT CAST(key AS BIGINT), key FROM quilm.models.selfish");

  // An ambiguous bare column reads nothing for sure: no edit.
  EXPECT_EQ(
      rename_at(project, "amb",
                "SELECT amou$nt FROM quilm.models.mid m JOIN quilm.models.other o ON TRUE", "x")
          .shown,
      "null");
}

TEST(ColumnRename, NameLineOfTheSourceTable) {
  EXPECT_EQ(rename_yaml_name_line(kSources, "raw", "refunds", "amount", "total"),
            (YamlNameLine{"          - name: amount", 10, "          - name: total"}));
  EXPECT_EQ(rename_yaml_name_line(kSources, "raw", "payments", "amount", "total"),
            (YamlNameLine{"          - name: amount  ", 6, "          - name: total  "}));
  EXPECT_EQ(rename_yaml_name_line(kSources, "raw", "orders", "amount", "total"), std::nullopt);
  EXPECT_EQ(rename_yaml_name_line(kSources, "stage", "payments", "amount", "total"), std::nullopt);
}

}  // namespace
}  // namespace quilm::features
