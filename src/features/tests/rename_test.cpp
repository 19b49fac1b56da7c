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
using test_support::python_origins;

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
                 const std::string& new_name,
                 const VirtualPaths& virtuals = test_support::no_virtual_paths()) {
  const test_support::Marked m = marked(marked_text);
  project.model(model, m.text);
  const fs::path path = project.root() / ("src/models/" + model + ".sql");
  RenameOutcome outcome = rename(project.db(), {path, path, m.cursor}, new_name, virtuals);
  if (auto* refusal = std::get_if<RenameRefusal>(&outcome)) return {"refused: " + refusal->message};
  auto* edit = std::get_if<RenameEdit>(&outcome);
  if (!edit) return {"null"};
  return {shown(project, edit->edit), edit->move.has_value()};
}

TEST(Rename, NewNamesMustBePlainIdentifiers) {
  EXPECT_EQ(invalid_identifier_message("order-date"), "'order-date' is not a valid SQL identifier");
  // Keywords of the lexer would not parse where a name goes, in any case.
  for (const char* name : {"order-date", "", "select", "ORDER", "Group", "from", "join", "as"})
    EXPECT_FALSE(is_valid_new_name(name)) << name;
  for (const char* name : {"orders", "amount", "_x1", "selected", "order_date"})
    EXPECT_TRUE(is_valid_new_name(name)) << name;
}

TEST(PrepareRename, RangeAndPlaceholderOfTheNameAtTheCursor) {
  struct Case {
    std::string text;  // "$" at the cursor
    std::optional<PrepareRenameAnswer> expected;
  };
  const std::vector<Case> cases = {
      // A CTE's name, also where a table reads it: the name under the cursor, never the
      // definition elsewhere; on the table's alias, the alias.
      {"WITH recent AS (SELECT 1 AS x) SELECT * FROM rec$ent r",
       PrepareRenameAnswer{{45, 51}, "recent"}},
      {"WITH w AS (SELECT 1 AS id) SELECT w.id FROM $w", PrepareRenameAnswer{{44, 45}, "w"}},
      {"WITH w AS (SELECT 1 AS id) SELECT w.id FROM w$", PrepareRenameAnswer{{44, 45}, "w"}},
      {"WITH recent AS (SELECT 1 AS x) SELECT * FROM recent $r",
       PrepareRenameAnswer{{52, 53}, "r"}},
      {"SELECT * FROM elsew$here", std::nullopt},
      {"SELECT * FROM quilm.models.ord$ers", PrepareRenameAnswer{{14, 33}, "orders"}},
      {"SELECT * FROM quilm.sources.raw.ord$ers",
       PrepareRenameAnswer{{14, 38}, "orders"}},
      {"SELECT o.am$ount FROM quilm.models.orders o",
       PrepareRenameAnswer{{9, 15}, "amount"}},
      {"SELECT 1 $ ", std::nullopt},
      // A select item's alias, without AS too; on the expression it names, nothing.
      {"SELECT 2 $amount", PrepareRenameAnswer{{9, 15}, "amount"}},
      {"SELECT 2 $AS amount", std::nullopt},
      {"SELECT $2 AS amount", std::nullopt},
      // On a qualifier: the relation it names, the CTE or the alias, at the qualifier.
      {"WITH w AS (SELECT 1 AS z) SELECT $w.z FROM w", PrepareRenameAnswer{{33, 34}, "w"}},
      {"SELECT $o.id FROM quilm.models.orders o", PrepareRenameAnswer{{7, 8}, "o"}},
      {"SELECT o$.id FROM quilm.models.orders o", PrepareRenameAnswer{{7, 8}, "o"}},
      // A table's alias is renamed as its qualifiers are; a CTE's AS and a function's name are
      // no column.
      {"SELECT o.id FROM quilm.models.orders $o", PrepareRenameAnswer{{37, 38}, "o"}},
      {"WITH w A$S (SELECT 1 AS z) SELECT z FROM w", std::nullopt},
      {"SELECT co$unt(*) AS n FROM quilm.models.orders", std::nullopt},
      // A keyword is no name, whatever name follows it.
      {"SELECT s.id FROM quilm.models.orders o, LAT$ERAL (SELECT o.id) s", std::nullopt},
      {"SELECT o.id F$ROM quilm.models.orders o", std::nullopt},
      // A model's own name as qualifier is its path's: nothing to rename there.
      {"SELECT $orders.id FROM quilm.models.orders", std::nullopt},
  };
  TestProject project;
  for (const Case& c : cases) {
    const test_support::Marked m = marked(c.text);
    project.model("report", m.text);
    const fs::path path = project.root() / "src/models/report.sql";
    EXPECT_EQ(prepare_rename(project.db(), {path, path, m.cursor}), c.expected) << c.text;
  }
}

TEST(Rename, NamesWithinTheirFile) {
  TestProject project;
  EXPECT_EQ(rename_at(project, "report", "WITH recent AS (SELECT 1 AS x) SELECT r.x FROM rec$ent r",
                      "latest")
                .shown,
            "src/models/report.sql: WITH latest AS (SELECT 1 AS x) SELECT r.x FROM latest r");
  // Read in another CTE's query, or in a subquery: there too.
  EXPECT_EQ(rename_at(project, "report",
                      "WITH $a AS (SELECT 1 AS x), b AS (SELECT * FROM a)\n"
                      "SELECT * FROM b WHERE EXISTS (SELECT 1 FROM a)",
                      "first")
                .shown,
            "src/models/report.sql: WITH first AS (SELECT 1 AS x), b AS (SELECT * FROM first)\n"
            "SELECT * FROM b WHERE EXISTS (SELECT 1 FROM first)");
  // A table that names no CTE is no symbol to rename.
  EXPECT_EQ(rename_at(project, "report", "WITH c AS (SELECT 1) SELECT t.a FROM $t", "u").shown,
            "null");
}

TEST(Rename, ModelsAcrossTheWorkspaceWithTheirFile) {
  TestProject project;
  project.model("orders", "SELECT 1 AS id");
  project.model("a", "SELECT * FROM quilm.models.orders");
  project.model("b", "SELECT o.id FROM quilm.models.orders o JOIN quilm.models.a x ON TRUE");
  // A function's argument names it too, its path broken over two lines.
  project.model("f", "SELECT * FROM quilm.functions.top(quilm.models.\n  orders)");
  const Answer renamed = rename_at(project, "c", "SELECT * FROM quilm.models.or$ders", "sales");
  EXPECT_EQ(
      renamed.shown,
      "src/models/a.sql: SELECT * FROM quilm.models.sales\n"
      "src/models/b.sql: SELECT o.id FROM quilm.models.sales o JOIN quilm.models.a x ON TRUE\n"
      "src/models/f.sql: SELECT * FROM quilm.functions.top(quilm.models.\n  sales)\n"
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

  // A source path is left alone, with the reason.
  EXPECT_EQ(rename_at(project, "c", "SELECT * FROM quilm.sources.raw.or$ders", "x").shown,
            "refused: Cannot rename quilm.sources.raw.orders: a source table keeps the name it has "
            "in the database");
}

// A model in a subfolder: the references its whole path names keep their folders, and its file
// moves within its folder; the top-level namesake and its reader stay.
TEST(Rename, AModelInASubfolderKeepsItsFolder) {
  TestProject project;
  project.file("src/models/staging/payments.sql", "SELECT 1 AS id");
  project.model("payments", "SELECT 2 AS id");
  project.model("top", "SELECT id FROM quilm.models.payments");
  project.model("other", "SELECT s.id FROM quilm.models.staging.payments s");
  const std::string reader = "SELECT p.id FROM quilm.models.staging.pay$ments p";
  const test_support::Marked m = marked(reader);
  project.model("r", m.text);
  const fs::path path = project.root() / "src/models/r.sql";
  EXPECT_EQ(prepare_rename(project.db(), {path, path, m.cursor}),
            (PrepareRenameAnswer{{17, 46}, "payments"}));
  const Answer renamed = rename_at(project, "r", reader, "paid");
  EXPECT_EQ(renamed.shown,
            "src/models/other.sql: SELECT s.id FROM quilm.models.staging.paid s\n"
            "src/models/r.sql: SELECT p.id FROM quilm.models.staging.paid p\n"
            "rename src/models/staging/payments.sql -> src/models/staging/paid.sql");
  EXPECT_TRUE(renamed.moves);
  // Never onto a file of its folder.
  project.file("src/models/staging/taken.sql", "SELECT 1 AS id");
  EXPECT_EQ(rename_at(project, "r", reader, "taken").shown,
            "refused: Cannot rename model 'payments' to 'taken': " +
                (project.root() / "src/models/staging/taken.sql").string() + " already exists");
}

// With the cursor on a qualifier, the relation it names is renamed: a CTE everywhere it is read,
// an alias within the query that defines it.
TEST(Rename, TheRelationOfTheQualifierAtTheCursor) {
  struct Case {
    std::string text;  // "$" at the cursor
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"WITH w AS (SELECT 1 AS z) SELECT $w.z FROM w",
       "WITH latest AS (SELECT 1 AS z) SELECT latest.z FROM latest"},
      // At the alias itself.
      {"SELECT o.id FROM quilm.models.orders $o WHERE o.id > 0",
       "SELECT latest.id FROM quilm.models.orders latest WHERE latest.id > 0"},
      {"SELECT $o.id, o.* FROM quilm.models.orders o WHERE o.id > 0",
       "SELECT latest.id, latest.* FROM quilm.models.orders latest WHERE latest.id > 0"},
      {"SELECT o.id FROM quilm.models.orders AS o JOIN quilm.models.orders p ON $p.id = o.id",
       "SELECT o.id FROM quilm.models.orders AS o JOIN quilm.models.orders latest ON latest.id = "
       "o.id"},
      // The same alias in another query is another relation.
      {"WITH c AS (SELECT o.id FROM quilm.models.orders o)\n"
       "SELECT $o.id FROM quilm.models.orders o JOIN c ON c.id = o.id",
       "WITH c AS (SELECT o.id FROM quilm.models.orders o)\n"
       "SELECT latest.id FROM quilm.models.orders latest JOIN c ON c.id = latest.id"},
  };
  TestProject project;
  project.model("orders", "SELECT 1 AS id");
  for (const Case& c : cases) {
    EXPECT_EQ(rename_at(project, "report", c.text, "latest").shown,
              "src/models/report.sql: " + c.expected)
        << c.text;
  }
  EXPECT_EQ(rename_at(project, "report", "SELECT $orders.id FROM quilm.models.orders", "x").shown,
            "null");
}

TEST(Rename, ModelsOfSectionsAndPythonFilesAreRefused) {
  TestProject project;
  const fs::path host = project.root() / "src/models/multi.sql";
  const fs::path section = host.string() + "::sect";
  project.file("src/models/multi.sql::sect", "SELECT 1 AS x");
  project.file("src/models/py_made.sql", "SELECT 1 AS y");
  FileSegments segments;
  segments[host] = {ModelSegment{std::make_shared<const fs::path>(section), 4}};
  const PythonOrigins origins = python_origins(
      {{project.root() / "src/models/py_made.sql", project.root() / "src/models/make.py", 2}});
  const VirtualPaths virtuals{segments, origins};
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

  // From the model that reads the source: the source's column keeps its name and gets an alias,
  // then the models downstream (through the `*` of mid, and the bare m.amount top passes on);
  // o.amount and the sources file stay.
  EXPECT_EQ(
      rename_at(project, "base", "SELECT am$ount, id FROM quilm.sources.raw.payments", "total")
          .shown,
      "src/models/base.sql: SELECT amount AS total, id FROM quilm.sources.raw.payments\n"
      "src/models/mid.sql: SELECT * FROM quilm.models.base WHERE total > 0\n"
      "src/models/top.sql: SELECT m.total, o.amount AS other_amount\n"
      "FROM quilm.models.mid m JOIN quilm.models.other o ON m.id = o.id\n"
      "src/models/above.sql: SELECT total FROM quilm.models.top");

  // From a model downstream: the definition upstream, where the source's column gets an alias,
  // then the models reading it.
  project.model("base", "SELECT amount, id FROM quilm.sources.raw.payments");
  EXPECT_EQ(
      rename_at(project, "mid", "SELECT * FROM quilm.models.base WHERE amou$nt > 0", "total").shown,
      "src/models/mid.sql: SELECT * FROM quilm.models.base WHERE total > 0\n"
      "src/models/base.sql: SELECT amount AS total, id FROM quilm.sources.raw.payments\n"
      "src/models/top.sql: SELECT m.total, o.amount AS other_amount\n"
      "FROM quilm.models.mid m JOIN quilm.models.other o ON m.id = o.id\n"
      "src/models/above.sql: SELECT total FROM quilm.models.top");

  // Qualified by the other table: only what reads it.
  project.model("mid", "SELECT * FROM quilm.models.base WHERE amount > 0");
  EXPECT_EQ(rename_at(project, "top",
                      "SELECT m.amount, o.amo$unt AS other_amount\n"
                      "FROM quilm.models.mid m JOIN quilm.models.other o ON m.id = o.id",
                      "x")
                .shown,
            "src/models/top.sql: SELECT m.amount, o.x AS other_amount\n"
            "FROM quilm.models.mid m JOIN quilm.models.other o ON m.id = o.id\n"
            "src/models/other.sql: SELECT 1 AS id, 2 AS x\n"
            "src/models/unrelated.sql: SELECT x FROM quilm.models.other");
  // The column top outputs: upstream through the `*` of mid, every reader of its definition, and
  // the model reading top.
  EXPECT_EQ(rename_at(project, "top",
                      "SELECT m.amo$unt, o.amount AS other_amount\n"
                      "FROM quilm.models.mid m JOIN quilm.models.other o ON m.id = o.id",
                      "x")
                .shown,
            "src/models/top.sql: SELECT m.x, o.amount AS other_amount\n"
            "FROM quilm.models.mid m JOIN quilm.models.other o ON m.id = o.id\n"
            "src/models/base.sql: SELECT amount AS x, id FROM quilm.sources.raw.payments\n"
            "src/models/mid.sql: SELECT * FROM quilm.models.base WHERE x > 0\n"
            "src/models/above.sql: SELECT x FROM quilm.models.top");

  // A model that reads itself: its definition and its references are one group of edits.
  EXPECT_EQ(rename_at(project, "selfish",
                      "SELECT CAST(i$d AS BIGINT), id FROM quilm.models.selfish", "key")
                .shown,
            "src/models/selfish.sql: SELECT CAST(key AS BIGINT), key FROM quilm.models.selfish");

  // An ambiguous bare column reads nothing for sure: refused.
  EXPECT_EQ(
      rename_at(project, "amb",
                "SELECT amou$nt FROM quilm.models.mid m JOIN quilm.models.other o ON TRUE", "x")
          .shown,
      "refused: Cannot rename column 'amount': it may come from more than one table here; "
      "qualify it first");
}

// The everyday layered project: src/models/orders.sql and src/models/staging/orders.sql, the
// staging one registered first so that a lookup by name or stem alone finds it.
TEST(Rename, TheModelThePathNamesNeverANamesake) {
  TestProject project(kSources, {{"sources.yml", kSources}});
  project.file("src/models/staging/orders.sql", "SELECT amount, id FROM quilm.sources.raw.payments");
  project.model("orders", "SELECT 3 AS id, 4 AS amount");
  project.model("top_reader", "SELECT amount FROM quilm.models.orders");
  project.model("stg_reader", "SELECT s.amount FROM quilm.models.staging.orders s");

  // The model: the references that resolve to src/models/orders.sql, and that file.
  EXPECT_EQ(rename_at(project, "c", "SELECT * FROM quilm.models.or$ders", "sales").shown,
            "src/models/top_reader.sql: SELECT amount FROM quilm.models.sales\n"
            "src/models/c.sql: SELECT * FROM quilm.models.sales\n"
            "rename src/models/orders.sql -> src/models/sales.sql");
  project.model("c", "SELECT 1 AS c");

  // A column read from the staging model: its definition there, never in the other orders.
  EXPECT_EQ(rename_at(project, "stg_reader", "SELECT s.amo$unt FROM quilm.models.staging.orders s",
                      "total")
                .shown,
            "src/models/stg_reader.sql: SELECT s.total FROM quilm.models.staging.orders s\n"
            "src/models/staging/orders.sql: SELECT amount AS total, id FROM "
            "quilm.sources.raw.payments");
  // From the staging model itself: its readers are the files whose paths name it, not those that
  // read a model of the same stem.
  EXPECT_EQ(rename_at(project, "staging/orders",
                      "SELECT amou$nt, id FROM quilm.sources.raw.payments", "total")
                .shown,
            "src/models/staging/orders.sql: SELECT amount AS total, id FROM "
            "quilm.sources.raw.payments\n"
            "src/models/stg_reader.sql: SELECT s.total FROM quilm.models.staging.orders s");
  // And from the top-level one: its own reader alone.
  EXPECT_EQ(rename_at(project, "top_reader", "SELECT amo$unt FROM quilm.models.orders", "total")
                .shown,
            "src/models/top_reader.sql: SELECT total FROM quilm.models.orders\n"
            "src/models/orders.sql: SELECT 3 AS id, 4 AS total");
}

TEST(ColumnRename, ThroughCtesAndModelsPassingTheColumnOn) {
  TestProject project(kSources, {{"sources.yml", kSources}});
  project.model("other", "SELECT 1 AS id, 'a' AS code");
  // A CTE read through a qualifier or as the only table: its defining item too.
  EXPECT_EQ(rename_at(project, "report",
                      "WITH w AS (SELECT 1 AS z) SELECT w.$z, t.code FROM w JOIN "
                      "quilm.models.other t ON TRUE",
                      "y")
                .shown,
            "src/models/report.sql: WITH w AS (SELECT 1 AS y) SELECT w.y, t.code FROM w JOIN "
            "quilm.models.other t ON TRUE");
  EXPECT_EQ(rename_at(project, "report", "WITH w AS (SELECT 1 AS z) SELECT $z FROM w", "y").shown,
            "src/models/report.sql: WITH w AS (SELECT 1 AS y) SELECT y FROM w");
  EXPECT_EQ(rename_at(project, "report",
                      "WITH w (z) AS (SELECT 1) SELECT w.$z, t.code FROM w JOIN "
                      "quilm.models.other t ON TRUE",
                      "y")
                .shown,
            "src/models/report.sql: WITH w (y) AS (SELECT 1) SELECT w.y, t.code FROM w JOIN "
            "quilm.models.other t ON TRUE");
  // A CTE that passes a model's column on by name: the model's item too.
  EXPECT_EQ(rename_at(project, "report",
                      "WITH w AS (SELECT code FROM quilm.models.other) SELECT w.co$de FROM w",
                      "label")
                .shown,
            "src/models/report.sql: WITH w AS (SELECT label FROM quilm.models.other) SELECT "
            "w.label FROM w\n"
            "src/models/other.sql: SELECT 1 AS id, 'a' AS label");

  // Models that pass the column on by its bare name are followed as `*` is.
  project.model("report", "SELECT 1 AS unrelated");
  project.model("base", "SELECT amount FROM quilm.sources.raw.payments");
  project.model("pass", "SELECT amount FROM quilm.models.base");
  project.model("pass_qualified", "SELECT p.amount, 1 AS one FROM quilm.models.pass p");
  project.model("reader", "SELECT amount + 1 AS more FROM quilm.models.pass_qualified");
  project.model("renamer", "SELECT amount AS kept FROM quilm.models.pass");
  project.model("after_rename", "SELECT kept, amount FROM quilm.models.renamer");
  EXPECT_EQ(
      rename_at(project, "base", "SELECT amo$unt FROM quilm.sources.raw.payments", "total").shown,
      "src/models/base.sql: SELECT amount AS total FROM quilm.sources.raw.payments\n"
      "src/models/pass.sql: SELECT total FROM quilm.models.base\n"
      "src/models/pass_qualified.sql: SELECT p.total, 1 AS one FROM quilm.models.pass p\n"
      "src/models/renamer.sql: SELECT total AS kept FROM quilm.models.pass\n"
      "src/models/reader.sql: SELECT total + 1 AS more FROM quilm.models.pass_qualified");
}

TEST(Rename, RefusedWhereTheEditWouldBreakOrBeLost) {
  TestProject project;
  project.model("orders", "SELECT 1 AS id, 2 AS amount");
  project.model("py_made", "SELECT amount FROM quilm.models.orders");
  const FileSegments segments;
  const PythonOrigins origins = python_origins(
      {{project.root() / "src/models/py_made.sql", project.root() / "src/models/make.py", 2}});
  const VirtualPaths virtuals{segments, origins};
  const std::string python = (project.root() / "src/models/make.py").string();
  // A reader made by a Python file would keep the old name.
  EXPECT_EQ(
      rename_at(project, "c", "SELECT * FROM quilm.models.or$ders", "sales", virtuals).shown,
      "refused: Cannot rename model 'orders': the SQL made by the Python file " + python +
          " would need an edit");
  EXPECT_EQ(rename_at(project, "c", "SELECT p.amo$unt FROM quilm.models.py_made p", "total",
                      virtuals)
                .shown,
            "refused: Cannot rename column 'amount': the SQL made by the Python file " + python +
                " would need an edit");
  // A file name the file system cannot hold.
  const std::string long_name(252, 'n');
  EXPECT_EQ(rename_at(project, "c", "SELECT * FROM quilm.models.or$ders", long_name).shown,
            "refused: Cannot rename model 'orders' to '" + long_name + "': the file name " +
                long_name + ".sql is longer than 255 bytes");
  EXPECT_NE(rename_at(project, "c", "SELECT * FROM quilm.models.or$ders", long_name.substr(1))
                .shown.substr(0, 8),
            "refused:");
}

const std::string kShopSources =
    "sources:\n"
    "  shop:\n"
    "    tables:\n"
    "      orders:\n"
    "        columns:\n"
    "          - name: id\n"
    "          - name: status\n";

// Wherever a column rename starts, it renames the item that defines the column and every reader
// of it, so the project checks as it did; a source table's column keeps its name.
TEST(ColumnRename, TheDefinitionAndAllItsReadersFromAnyOfThem) {
  struct Case {
    std::string model;
    std::string text;  // "$" at the cursor
    std::string new_name;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // From one reader: the definition, then every reader of it.
      {"a", "SELECT b.amo$unt FROM quilm.models.base b", "total",
       "src/models/a.sql: SELECT b.total FROM quilm.models.base b\n"
       "src/models/base.sql: SELECT 1 AS id, 2 AS total\n"
       "src/models/z.sql: SELECT b.total FROM quilm.models.base b"},
      // At the item that defines it, on its alias; its AS is a keyword, no name.
      {"base", "SELECT 1 AS id, 2 AS amo$unt", "total",
       "src/models/base.sql: SELECT 1 AS id, 2 AS total\n"
       "src/models/a.sql: SELECT b.total FROM quilm.models.base b\n"
       "src/models/z.sql: SELECT b.total FROM quilm.models.base b"},
      {"base", "SELECT 1 AS id, 2 A$S amount", "total", "null"},
      // An alias without AS, and the cursor at the start of the alias or of its AS.
      {"base", "SELECT 1 AS id, 2 $amount", "total",
       "src/models/base.sql: SELECT 1 AS id, 2 total\n"
       "src/models/a.sql: SELECT b.total FROM quilm.models.base b\n"
       "src/models/z.sql: SELECT b.total FROM quilm.models.base b"},
      {"base", "SELECT 1 AS id, 2 $AS amount", "total", "null"},
      {"base", "SELECT 1 AS id, 2 amo$unt", "total",
       "src/models/base.sql: SELECT 1 AS id, 2 total\n"
       "src/models/a.sql: SELECT b.total FROM quilm.models.base b\n"
       "src/models/z.sql: SELECT b.total FROM quilm.models.base b"},
      // A CTE's column, from its definition and from its use.
      {"paid",
       "WITH paid AS (SELECT sum(amount) AS paid_am$ount FROM quilm.models.base)\n"
       "SELECT p.paid_amount FROM paid p",
       "paid_total",
       "src/models/paid.sql: WITH paid AS (SELECT sum(amount) AS paid_total FROM "
       "quilm.models.base)\nSELECT p.paid_total FROM paid p"},
      {"paid",
       "WITH paid AS (SELECT sum(amount) AS paid_amount FROM quilm.models.base)\n"
       "SELECT p.paid_am$ount FROM paid p",
       "paid_total",
       "src/models/paid.sql: WITH paid AS (SELECT sum(amount) AS paid_total FROM "
       "quilm.models.base)\nSELECT p.paid_total FROM paid p"},
      // An alias and the ORDER BY names that read it, from either.
      {"ord", "SELECT amount AS to$tal FROM quilm.models.base ORDER BY total", "paid",
       "src/models/ord.sql: SELECT amount AS paid FROM quilm.models.base ORDER BY paid"},
      {"ord", "SELECT amount AS total FROM quilm.models.base ORDER BY to$tal", "paid",
       "src/models/ord.sql: SELECT amount AS paid FROM quilm.models.base ORDER BY paid"},
      // At a source's column: it keeps its name, the item gets an alias, its readers follow; the
      // other models reading the source stay.
      {"stg", "SELECT id, sta$tus FROM quilm.sources.shop.orders", "state",
       "src/models/stg.sql: SELECT id, status AS state FROM quilm.sources.shop.orders\n"
       "src/models/r.sql: SELECT s.state FROM quilm.models.stg s"},
      {"by_status", "SELECT o.sta$tus FROM quilm.sources.shop.orders o WHERE o.status <> 'x'",
       "state",
       "src/models/by_status.sql: SELECT o.status AS state FROM quilm.sources.shop.orders o WHERE "
       "o.status <> 'x'"},
      // Read through a derived table: the alias there, and its readers outside.
      {"derived", "SELECT d.id FROM (SELECT i$d FROM quilm.sources.shop.orders) d", "key",
       "src/models/derived.sql: SELECT d.key FROM (SELECT id AS key FROM "
       "quilm.sources.shop.orders) d"},
      // Passed on from a source: the model reading the source names it by an alias.
      {"r", "SELECT s.sta$tus FROM quilm.models.stg s", "order_status",
       "src/models/r.sql: SELECT s.order_status FROM quilm.models.stg s\n"
       "src/models/stg.sql: SELECT id, status AS order_status FROM quilm.sources.shop.orders"},
      // Passed on by a CTE's `*` in a reader: its uses of the CTE too.
      {"base", "SELECT 1 AS id, 2 AS amo$unt", "total",
       "src/models/base.sql: SELECT 1 AS id, 2 AS total\n"
       "src/models/a.sql: SELECT b.total FROM quilm.models.base b\n"
       "src/models/z.sql: SELECT b.total FROM quilm.models.base b\n"
       "src/models/cte_reader.sql: WITH c AS (SELECT * FROM quilm.models.base) SELECT c.total "
       "FROM c"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    TestProject project(kShopSources, {{"sources.yml", kShopSources}});
    project.model("base", "SELECT 1 AS id, 2 AS amount");
    project.model("a", "SELECT b.amount FROM quilm.models.base b");
    project.model("z", "SELECT b.amount FROM quilm.models.base b");
    project.model("stg", "SELECT id, status FROM quilm.sources.shop.orders");
    project.model("r", "SELECT s.status FROM quilm.models.stg s");
    project.model("by_status",
                  "SELECT o.status FROM quilm.sources.shop.orders o WHERE o.status <> 'x'");
    if (i + 1 == cases.size())
      project.model("cte_reader", "WITH c AS (SELECT * FROM quilm.models.base) SELECT c.amount FROM c");
    EXPECT_EQ(rename_at(project, c.model, c.text, c.new_name).shown, c.expected) << c.text;
  }
}

TEST(ColumnRename, RefusedWhereNoEditKeepsTheProjectWhole) {
  TestProject project(kShopSources, {{"sources.yml", kShopSources}});
  project.model("stg", "SELECT * FROM quilm.sources.shop.orders");
  project.model("base", "SELECT 1 AS id, 2 AS amount");
  project.model("other", "SELECT 1 AS id, 2 AS amount");
  // A source table's column comes through `*`: no alias can name it.
  EXPECT_EQ(rename_at(project, "r", "SELECT s.sta$tus FROM quilm.models.stg s", "x").shown,
            "refused: Cannot rename column 'status': model 'stg' takes it from the source table "
            "shop.orders through '*', and a source table's columns keep their names");
  project.model("mid", "SELECT * FROM quilm.models.stg");
  EXPECT_EQ(rename_at(project, "r", "SELECT m.sta$tus FROM quilm.models.mid m", "x").shown,
            "refused: Cannot rename column 'status': model 'stg' takes it from the source table "
            "shop.orders through '*', and a source table's columns keep their names");
  // A table function's result: the function names its columns.
  EXPECT_EQ(rename_at(project, "r",
                      "SELECT o.i$d FROM quilm.functions.paid_only(quilm.sources.shop.orders) o",
                      "x")
                .shown,
            "refused: Cannot rename column 'id': 'o' is the result of the table function "
            "paid_only, which names its columns");
  // A source's column read where no alias can name it: an aggregate's argument, a condition.
  EXPECT_EQ(rename_at(project, "r",
                      "SELECT sum(am$ount) AS paid FROM quilm.sources.shop.orders", "x")
                .shown,
            "refused: Cannot rename column 'amount': it is a column of the source table "
            "shop.orders, which keeps its names, and no alias can name it here");
  EXPECT_EQ(rename_at(project, "r",
                      "SELECT o.id FROM quilm.sources.shop.orders o WHERE o.sta$tus <> 'x'", "x")
                .shown,
            "refused: Cannot rename column 'status': it is a column of the source table "
            "shop.orders, which keeps its names, and no alias can name it here");
  // A model path that names no model: nothing says what its columns are.
  EXPECT_EQ(rename_at(project, "r", "SELECT m.i$d FROM quilm.models.marts.missing m", "x").shown,
            "refused: Cannot rename column 'id': quilm.models.marts.missing names no model");
  // A column the model does not have, and a seed's, named by its CSV header.
  EXPECT_EQ(rename_at(project, "r", "SELECT b.nowh$ere FROM quilm.models.base b", "x").shown,
            "refused: Cannot rename column 'nowhere': 'b' has no column of that name");
  EXPECT_EQ(rename_at(project, "r", "SELECT c.co$de FROM quilm.seeds.countries c", "x").shown,
            "refused: Cannot rename column 'code': seed 'countries' takes its column names from its "
            "CSV header");
  // A bare name over two tables: which one it reads is unknown.
  EXPECT_EQ(rename_at(project, "r",
                      "SELECT amou$nt FROM quilm.models.base b JOIN quilm.models.other o ON TRUE",
                      "x")
                .shown,
            "refused: Cannot rename column 'amount': it may come from more than one table here; "
            "qualify it first");
}

// An output alias is read by the bare names of its statement that no table has: in GROUP BY,
// HAVING, QUALIFY and the later items, in any case. Its rename edits them all, from the alias or
// from any of them; where a table whose columns are not known may hold the name, it is refused.
TEST(ColumnRename, AnOutputAliasWithEveryNameTheChecksReadAsIt) {
  struct Case {
    std::string text;  // of model r, "$" at the cursor
    std::string new_name;
    std::string expected;
  };
  const std::string grouped =
      " AS total FROM quilm.models.base b GROUP BY st HAVING total > 1 ORDER BY ST";
  const std::vector<Case> cases = {
      {"SELECT b.status AS $st, sum(b.amount)" + grouped, "state",
       "src/models/r.sql: SELECT b.status AS state, sum(b.amount) AS total FROM "
       "quilm.models.base b GROUP BY state HAVING total > 1 ORDER BY state"},
      {"SELECT b.status AS st, sum(b.amount) AS total FROM quilm.models.base b GROUP BY $st",
       "state",
       "src/models/r.sql: SELECT b.status AS state, sum(b.amount) AS total FROM "
       "quilm.models.base b GROUP BY state"},
      {"SELECT b.status AS st, sum(b.amount) AS total FROM quilm.models.base b GROUP BY st "
       "HAVING $total > 1",
       "paid",
       "src/models/r.sql: SELECT b.status AS st, sum(b.amount) AS paid FROM quilm.models.base b "
       "GROUP BY st HAVING paid > 1"},
      {"SELECT b.id, row_number() OVER (ORDER BY b.amount) AS $rnk FROM quilm.models.base b "
       "QUALIFY rnk = 1",
       "place",
       "src/models/r.sql: SELECT b.id, row_number() OVER (ORDER BY b.amount) AS place FROM "
       "quilm.models.base b QUALIFY place = 1"},
      {"SELECT b.amount / 60.0 AS $minutes, greatest(minutes - 5, 0) AS late FROM "
       "quilm.models.base b",
       "mins",
       "src/models/r.sql: SELECT b.amount / 60.0 AS mins, greatest(mins - 5, 0) AS late FROM "
       "quilm.models.base b"},
      {"SELECT b.amount / 60.0 AS minutes, greatest(min$utes - 5, 0) AS late FROM "
       "quilm.models.base b",
       "mins",
       "src/models/r.sql: SELECT b.amount / 60.0 AS mins, greatest(mins - 5, 0) AS late FROM "
       "quilm.models.base b"},
      // A name the table has reads the table's column, not the alias.
      {"SELECT b.id + 1 AS $amount FROM quilm.models.base b GROUP BY amount", "n",
       "src/models/r.sql: SELECT b.id + 1 AS n FROM quilm.models.base b GROUP BY amount"},
      // A source's columns are the database's: the name may read either.
      {"SELECT o.status AS $st FROM quilm.sources.shop.orders o GROUP BY st", "state",
       "refused: Cannot rename column 'st': 'st' at line 1 of r.sql may read the alias or a "
       "column of a table whose columns are not known; qualify it first"},
  };
  for (const Case& c : cases) {
    TestProject project(kShopSources, {{"sources.yml", kShopSources}});
    project.model("base", "SELECT 1 AS id, 2 AS amount, 'x' AS status");
    EXPECT_EQ(rename_at(project, "r", c.text, c.new_name).shown, c.expected) << c.text;
  }
}

// A rename that would make a bare name read another column is refused, naming the reader and its
// line: another table of its statement has or would have a column of the new name (a join, a
// USING join, a CTE in the join), or a table's new column would take over an output alias.
TEST(ColumnRename, RefusedWhereABareNameWouldReadAnotherColumn) {
  struct Case {
    std::string model;
    std::string text;  // "$" at the cursor
    std::string new_name;
    std::string expected;
  };
  const std::string joined = "SELECT amount * 2 AS dbl, b.qty AS q FROM quilm.models.a a JOIN "
                             "quilm.models.b b ON b.a_id = a.id";
  const std::string captured =
      "refused: Cannot rename column 'qty' to 'amount': 'amount' at line 1 of r.sql is read "
      "without a qualifier, and more than one table would have a column of that name; qualify it "
      "first";
  const std::vector<Case> cases = {
      {"b", "SELECT 1 AS id, 1 AS a_id, 5 AS $qty", "amount", captured},
      {"r", "SELECT amount * 2 AS dbl, b.q$ty AS q" + joined.substr(36), "amount", captured},
      {"b", "SELECT 1 AS id, 1 AS a_id, 5 AS $qty", "total",
       "src/models/b.sql: SELECT 1 AS id, 1 AS a_id, 5 AS total\n"
       "src/models/r.sql: SELECT amount * 2 AS dbl, b.total AS q FROM quilm.models.a a JOIN "
       "quilm.models.b b ON b.a_id = a.id"},
      {"u", "WITH c AS (SELECT 1 AS id, 5 AS $qty) SELECT amount FROM quilm.models.a a JOIN c "
       "ON c.id = a.id",
       "amount",
       "refused: Cannot rename column 'qty' to 'amount': 'amount' at line 1 of u.sql is read "
       "without a qualifier, and more than one table would have a column of that name; qualify it "
       "first"},
      {"b", "SELECT 1 AS id, 1 AS $a_id, 5 AS qty", "amount",
       "refused: Cannot rename column 'a_id' to 'amount': 'amount' at line 1 of using.sql is read "
       "without a qualifier, and more than one table would have a column of that name; qualify it "
       "first"},
      {"a", "SELECT 1 AS $id, 2 AS amount", "oid",
       "refused: Cannot rename column 'id' to 'oid': 'oid' at line 1 of g.sql reads the output "
       "alias 'oid', which a table's column of that name would take over"},
  };
  for (const Case& c : cases) {
    TestProject project;
    project.model("a", "SELECT 1 AS id, 2 AS amount");
    project.model("b", "SELECT 1 AS id, 1 AS a_id, 5 AS qty");
    project.model("r", joined);
    if (c.new_name == "amount" && c.model == "b" && c.text.find("$a_id") != std::string::npos) {
      project.model("r", "SELECT b.qty FROM quilm.models.b b");
      project.model("using", "SELECT amount FROM quilm.models.a a JOIN quilm.models.b b USING "
                             "(id) WHERE b.a_id > 0");
    }
    if (c.new_name == "oid")
      project.model("g", "SELECT a.id AS oid, sum(a.amount) AS total FROM quilm.models.a a "
                         "GROUP BY oid");
    EXPECT_EQ(rename_at(project, c.model, c.text, c.new_name).shown, c.expected) << c.text;
  }
}

// A bare name over a join reads the one table that has the column; a USING list names the
// column of both sides.
TEST(ColumnRename, BareNamesAndUsingListsOverJoins) {
  TestProject project;
  project.model("a", "SELECT 1 AS id, 2 AS qty");
  project.model("b", "SELECT 1 AS id, 'x' AS label");
  const std::string joined =
      "SELECT qty, b.label FROM quilm.models.a a JOIN quilm.models.b b ON a.id = b.id";
  project.model("joined", joined);
  EXPECT_EQ(rename_at(project, "a", "SELECT 1 AS id, 2 AS $qty", "n").shown,
            "src/models/a.sql: SELECT 1 AS id, 2 AS n\n"
            "src/models/joined.sql: SELECT n, b.label FROM quilm.models.a a JOIN quilm.models.b b "
            "ON a.id = b.id");
  EXPECT_EQ(rename_at(project, "joined", "SELECT q$ty" + joined.substr(10), "n").shown,
            "src/models/joined.sql: SELECT n, b.label FROM quilm.models.a a JOIN quilm.models.b b "
            "ON a.id = b.id\nsrc/models/a.sql: SELECT 1 AS id, 2 AS n");
  project.model("joined", "SELECT qty FROM quilm.models.a a JOIN quilm.models.b b USING (id)");
  EXPECT_EQ(
      rename_at(project, "a", "SELECT 1 AS $id, 2 AS qty", "n").shown,
      "refused: Cannot rename column 'id': USING (id) at line 1 of joined.sql joins it with a "
      "table whose column keeps its name");
  // Both sides read one model: the USING name follows.
  project.model("joined", "SELECT qty FROM quilm.models.a a JOIN quilm.models.a z USING (id)");
  EXPECT_EQ(rename_at(project, "a", "SELECT 1 AS $id, 2 AS qty", "n").shown,
            "src/models/a.sql: SELECT 1 AS n, 2 AS qty\n"
            "src/models/joined.sql: SELECT qty FROM quilm.models.a a JOIN quilm.models.a z USING "
            "(n)");
  // Both tables have the column: the bare name could read either.
  project.model("b", "SELECT 1 AS id, 3 AS qty");
  project.model("joined", "SELECT qty FROM quilm.models.a a JOIN quilm.models.b b ON TRUE");
  EXPECT_EQ(rename_at(project, "a", "SELECT 1 AS id, 2 AS $qty", "n").shown,
            "refused: Cannot rename column 'qty': it is read without a qualifier at line 1 of "
            "joined.sql, where another table has a column of that name; qualify it first");
}

// A rename keeps what every name reads: a relation spelled like the renamed one keeps its name, an
// ORDER BY reads an alias in any case, a name the scope already holds is refused, and a comment or
// white space is no name.
TEST(Rename, KeepsWhatEachNameReads) {
  TestProject project;
  project.model("orders", "SELECT 1 AS order_id, 2 AS amount");
  project.model("measures", "SELECT 1 AS id, 2 AS qty, 3 AS units");
  project.model("caller", "SELECT k.qty FROM quilm.functions.keep(quilm.models.passed) k");
  struct Case {
    std::string text;  // of model r, "$" at the cursor
    std::string new_name;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // The aliases `w` of another CTE's table and of a derived table are theirs.
      {"WITH w AS (SELECT 1 AS id), o AS (SELECT w.amount FROM quilm.models.orders w)\n"
       "SELECT $w.id FROM w JOIN (SELECT w.qty FROM quilm.models.measures w) s ON TRUE",
       "v",
       "src/models/r.sql: WITH v AS (SELECT 1 AS id), o AS (SELECT w.amount FROM "
       "quilm.models.orders w)\nSELECT v.id FROM v JOIN (SELECT w.qty FROM quilm.models.measures "
       "w) s ON TRUE"},
      // A CTE named like the model it reads: the model's qualifier stays.
      {"WITH $orders AS (SELECT orders.order_id FROM quilm.models.orders)\n"
       "SELECT orders.order_id FROM orders",
       "recent",
       "src/models/r.sql: WITH recent AS (SELECT orders.order_id FROM quilm.models.orders)\n"
       "SELECT recent.order_id FROM recent"},
      // A model read without an alias: the qualifiers that name it by its name follow it.
      {"SELECT orders.order_id, orders.*, o.amount\n"
       "FROM quilm.models.ord$ers JOIN quilm.models.orders o ON TRUE",
       "sales",
       "src/models/r.sql: SELECT sales.order_id, sales.*, o.amount\n"
       "FROM quilm.models.sales JOIN quilm.models.sales o ON TRUE\n"
       "rename src/models/orders.sql -> src/models/sales.sql"},
      {"SELECT orders.order_id, m.id FROM quilm.models.ord$ers JOIN quilm.models.measures m ON "
       "TRUE",
       "m",
       "refused: Cannot rename model 'orders' to 'm': the query already reads a table named 'm'"},
      // A table function's argument reads the CTE as a table does.
      {"WITH $w AS (SELECT 1 AS id) SELECT k.id FROM quilm.functions.keep(w) k", "v",
       "src/models/r.sql: WITH v AS (SELECT 1 AS id) SELECT k.id FROM quilm.functions.keep(v) k"},
      // A function's body is shared by every caller: a column it may read keeps its name.
      {"WITH w AS (SELECT 1 AS $id) SELECT k.id FROM quilm.functions.keep(w) k", "key",
       "refused: Cannot rename column 'id': the CTE 'w' is passed to a table function at line 1, "
       "whose body every caller shares"},
      // ORDER BY reads an output alias in any case.
      {"SELECT 1 AS $Total ORDER BY TOTAL, total", "n",
       "src/models/r.sql: SELECT 1 AS n ORDER BY n, n"},
      {"SELECT 1 AS Total ORDER BY TO$TAL", "n", "src/models/r.sql: SELECT 1 AS n ORDER BY n"},
      // Unquoted names are one in any case: a CTE's readers and an alias's qualifiers follow
      // it, and a name taken in another case is taken.
      {"WITH $W AS (SELECT 1 AS a_id) SELECT w.a_id FROM w", "v",
       "src/models/r.sql: WITH v AS (SELECT 1 AS a_id) SELECT v.a_id FROM v"},
      {"WITH W AS (SELECT 1 AS a_id) SELECT w.a_id FROM $w", "v",
       "src/models/r.sql: WITH v AS (SELECT 1 AS a_id) SELECT v.a_id FROM v"},
      {"SELECT O.order_id FROM quilm.models.orders $o", "s",
       "src/models/r.sql: SELECT s.order_id FROM quilm.models.orders s"},
      {"WITH a AS (SELECT 1 AS x), $b AS (SELECT 2 AS x) SELECT * FROM a, b", "A",
       "refused: Cannot rename CTE 'b' to 'A': the query already has a CTE named 'A'"},
      // Names the scope already holds.
      {"WITH a AS (SELECT 1 AS x), $b AS (SELECT 2 AS x) SELECT * FROM a, b", "a",
       "refused: Cannot rename CTE 'b' to 'a': the query already has a CTE named 'a'"},
      {"SELECT $m.qty, n.id FROM quilm.models.measures m JOIN quilm.models.orders n ON TRUE", "n",
       "refused: Cannot rename alias 'm' to 'n': the query already reads a table named 'n'"},
      {"SELECT 2 AS qty, 3 AS $units", "qty",
       "refused: Cannot rename column 'units' to 'qty': model 'r' already has a column 'qty'"},
      {"SELECT m.qty, m.un$its FROM quilm.models.measures m", "qty",
       "refused: Cannot rename column 'units' to 'qty': model 'r' already has a column 'qty'"},
      {"SELECT m.un$its AS u FROM quilm.models.measures m", "qty",
       "refused: Cannot rename column 'units' to 'qty': model 'measures' already has a column "
       "'qty'"},
      // A comment, and white space away from any word.
      {"SELECT o.order_id -- old: o.ord$er_id\nFROM quilm.models.orders o", "x", "null"},
      {"SELECT o.order_id  $  \nFROM quilm.models.orders o", "x", "null"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rename_at(project, "r", c.text, c.new_name).shown, c.expected) << c.text;
  EXPECT_EQ(rename_at(project, "passed", "SELECT 1 AS id, 2 AS $qty", "n").shown,
            "refused: Cannot rename column 'qty': model 'passed' is passed to a table function in "
            "model 'caller', whose body every caller shares");
  // Nor does prepareRename answer there.
  for (const char* text : {"SELECT o.order_id -- o.ord$er_id\nFROM quilm.models.orders o",
                           "SELECT o.order_id   $ \nFROM quilm.models.orders o"}) {
    const test_support::Marked m = marked(text);
    project.model("r", m.text);
    const fs::path path = project.root() / "src/models/r.sql";
    EXPECT_EQ(prepare_rename(project.db(), {path, path, m.cursor}), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace quilm::features
