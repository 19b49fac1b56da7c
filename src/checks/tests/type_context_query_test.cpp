// The scope the database builds for a file: which sources enter, what the FROM items of a query
// bring from seeds, models and sources of a project on disk, the functions of the workspace, and
// the scopes of models that read each other.
#include "checks/type_context_query.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "typing/tests/typing_test_util.hpp"
#include "db/tests/test_project.hpp"
#include "db/tests/project_on_disk.hpp"

using quilm::db::test_support::upsert_project_from_disk;

namespace quilm::checks {

using namespace db;
using namespace typing;
namespace {

using db::test_support::TestProject;
using typing_test::nullable;

const char* const kSourcesYml =
    "sources:\n  shop:\n    tables:\n      orders:\n        columns:\n"
    "          - {name: id, type: INTEGER}\n          - {name: note}\n";

// "key TYPE [NOT NULL]" for every column of the map, in registration order.
// A source map or a map of relation columns.
template <class Columns>
std::vector<std::string> listed(const Columns& columns) {
  std::vector<std::string> out;
  for (const auto& [key, type] : columns.entries()) {
    out.push_back(key + " " + type.ty.to_sql_string() + (type.nullable ? "" : " NOT NULL"));
  }
  return out;
}

TEST(TypeContextQuery, DeclaredSourcesOrElseTheSourceFilesOfTheProject) {
  const std::string source_file = "columns: [{name: id, type: BIGINT, nullable: false}]\n";
  struct Case {
    const char* name;
    std::map<std::string, std::string> disk;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"sources file only: schema is the source's name; no type is UNKNOWN",
       {},
       {"shop.orders.id INTEGER", "orders.id INTEGER", "shop.orders.note UNKNOWN",
        "orders.note UNKNOWN"}},
      {"a source file: it alone, schema and table from its last two path segments",
       {{"src/sources/raw/events.yml", source_file}},
       {"raw.events.id BIGINT NOT NULL", "events.id BIGINT NOT NULL"}},
      {"a source file of one segment is left out", {{"src/lone.yml", source_file}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProject p(kSourcesYml, c.disk);
    const SourceFile file = p.model("m", "SELECT 1 AS x");
    EXPECT_EQ(listed(type_context(p.db(), file, p.workspace())->source_columns()), c.expected);
  }
}

TEST(TypeContextQuery, SourceFilesTypeTheColumnsOfCtes) {
  TestProject p("", {{"src/sources/raw/events.yml", "columns: [{name: id, type: BIGINT}]\n"}});
  const SourceFile file =
      p.model("m", "WITH e AS (SELECT id FROM quilm.sources.raw.events) SELECT id FROM e");
  const auto scope = type_context(p.db(), file, p.workspace());
  ASSERT_TRUE(scope->lookup_column("e", "id"));
  EXPECT_EQ(*scope->lookup_column("e", "id"), nullable("BIGINT"));
}

TEST(TypeContextQuery, WhatFromItemsBringThroughTheWorkspace) {
  TestProject p(kSourcesYml, {{"src/seeds/countries.csv", "code,population\nfr,68\n"},
                              {"src/seeds/countries.yml",
                               "columns:\n  - {name: code, type: VARCHAR}\n"
                               "  - {name: population, type: BIGINT}\n"}});
  p.model("orders", "SELECT 1 AS id, CAST(x AS DOUBLE) AS amount, * FROM quilm.models.lines");
  p.model("lines", "SELECT 'a' AS sku");
  p.model("countries", "SELECT 1 AS code");  // the seed of the same path comes first
  p.file("src/functions/helpers.sql", "quilm.define f() AS (1)\nSELECT 2 AS k");
  p.file("src/tests/check.sql", "---\nmaterialization: test\n---\nSELECT 3 AS t");
  struct Case {
    std::string from;
    std::vector<std::string> expected;  // the model-column map
  };
  const std::vector<Case> cases = {
      {"quilm.seeds.countries",
       {"quilm/seeds/countries.code VARCHAR", "quilm/seeds/countries.population BIGINT"}},
      // Typed and star-expanded; a column that cannot be typed is UNKNOWN.
      {"quilm.models.orders o",
       {"quilm/models/orders.sku TEXT NOT NULL", "quilm/models/orders.id SMALLINT NOT NULL",
        "quilm/models/orders.amount DOUBLE"}},
      // Models by their path, whatever their kind of path, or by their name alone.
      {"quilm.functions.helpers", {"quilm/functions/helpers.k SMALLINT NOT NULL"}},
      {"quilm.tests.check", {"quilm/tests/check.t SMALLINT NOT NULL"}},
      {"countries", {"countries.code SMALLINT NOT NULL"}},
      // A model of the table's name is no source; declared sources are among the source columns
      // already.
      {"quilm.sources.shop.orders", {}},
      {"quilm.sources.shop.customers", {}},
      {"quilm.models.nothing", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    const SourceFile file = p.model("probe", "SELECT 1 AS x FROM " + c.from);
    EXPECT_EQ(listed(type_context(p.db(), file, p.workspace())->model_columns()), c.expected);
  }
}

TEST(TypeContextQuery, FunctionsOfEveryFileTheLastByPathWinning) {
  TestProject p;
  p.file("src/b/defs.sql", "quilm.define f(x INTEGER) -> INTEGER AS (x)\nquilm.define g() AS (1)");
  p.file("src/a/defs.sql", "quilm.define f() -> TEXT AS ('a')\nquilm.extern h() -> DATE");
  const SourceFile model = p.model("m", "SELECT 1 AS x");
  const auto scope = type_context(p.db(), model, p.workspace());
  std::vector<std::string> names;
  for (const auto& [name, sig] : scope->functions().entries()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"f", "h", "g"}));
  EXPECT_EQ(scope->function("f")->params.size(), 1u);

  // A file outside every project sees them too, and no source.
  TestProject q(kSourcesYml);
  const SourceFile outside =
      q.db().upsert_source_file("/elsewhere/x.sql", "quilm.define k() AS (1)\nSELECT 1 AS y", "");
  q.db().set_workspace({outside}, {q.project()});
  const auto scope_outside = type_context(q.db(), outside, q.workspace());
  EXPECT_TRUE(scope_outside->function("k"));
  EXPECT_TRUE(scope_outside->source_columns().entries().empty());
}

TEST(TypeContextQuery, FunctionsOfManyFilesAsIfRegisteredFileByFileInPathOrder) {
  TestProject p;
  // 150 files, listed out of path order, defining 40 names between them.
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 150; ++i) {
    const int k = (i * 37) % 150;
    const std::string name = "f" + std::to_string(k % 40);
    files.emplace_back("src/defs/" + std::to_string(1000 + k) + ".sql",
                       "quilm.define " + name + "(x" + std::to_string(k) + " INTEGER) AS (1)");
  }
  for (const auto& [path, text] : files) p.file(path, text);
  const SourceFile model = p.model("m", "SELECT 1 AS x");
  auto listing = [&] {
    std::vector<std::string> out;
    for (const auto& [name, sig] :
         type_context(p.db(), model, p.workspace())->functions().entries()) {
      out.push_back(name + "(" + sig.params.at(0).name + ")");
    }
    return out;
  };
  // By path, file 1000 + k defines f<k % 40>: the first 40 files place the names, the last of
  // each name's files gives its signature.
  auto expected = [](int edited_k) {
    std::vector<std::string> out;
    for (int n = 0; n < 40; ++n) {
      int last = n;
      while (last + 40 < 150) last += 40;
      if (last == edited_k) last -= 40;
      out.push_back("f" + std::to_string(n) + "(x" + std::to_string(last) + ")");
    }
    return out;
  };
  EXPECT_EQ(listing(), expected(-1));
  // An edit that takes a definition away: the one before it in path order wins again.
  p.file("src/defs/1141.sql", "SELECT 1 AS nothing");
  EXPECT_EQ(listing(), expected(141));
}

TEST(TypeContextQuery, CtesAreTypedWithTheFunctionsTheyCall) {
  TestProject p;
  p.file("src/defs/f.sql", "quilm.define f() -> Expr<DATE> AS (CURRENT_DATE)");
  const SourceFile model =
      p.model("m", "WITH c AS (SELECT quilm.functions.f() AS d) SELECT d FROM c");
  const auto scope = type_context(p.db(), model, p.workspace());
  ASSERT_TRUE(scope->lookup_column("c", "d"));
  EXPECT_EQ(scope->lookup_column("c", "d")->ty, typing_test::sql("DATE"));
}

TEST(TypeContextQuery, ModelsReadingEachOtherHoldEachOthersColumns) {
  // Asked from either side first, each scope holds the other's columns, typed where a type exists.
  for (bool a_first : {true, false}) {
    SCOPED_TRACE(a_first ? "a first" : "b first");
    TestProject p;
    const SourceFile a = p.model("a", "SELECT id, 1 AS one FROM quilm.models.b");
    const SourceFile b = p.model("b", "SELECT id FROM quilm.models.a");
    const SourceFile first = a_first ? a : b;
    const SourceFile second = a_first ? b : a;
    type_context(p.db(), first, p.workspace());
    type_context(p.db(), second, p.workspace());
    EXPECT_EQ(listed(type_context(p.db(), a, p.workspace())->model_columns()),
              (std::vector<std::string>{"quilm/models/b.id UNKNOWN"}));
    EXPECT_EQ(listed(type_context(p.db(), b, p.workspace())->model_columns()),
              (std::vector<std::string>{"quilm/models/a.id UNKNOWN",
                                        "quilm/models/a.one SMALLINT NOT NULL"}));
  }
}

// A model's readers hold its columns where its resolved schema holds them, untyped ones as
// UNKNOWN; two such values compare by the columns, whichever schemas hold them (a model whose
// columns did not change keeps its readers' scopes).
TEST(TypeContextQuery, ReadersColumnsCompareByWhatTheSchemaHolds) {
  TestProject p(kSourcesYml);
  const auto reader_columns = [&](const char* name, const char* text) {
    const SourceFile file = p.model(name, text);
    const auto schema = resolved_model_schema(p.db(), file, p.workspace());
    return ReaderColumns(schema, schema->complete);
  };
  const ReaderColumns first = reader_columns("a", "SELECT 1 AS id, x FROM quilm.models.none");
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first.at(0).name, "id");
  EXPECT_EQ(first.at(1).name, "x");
  EXPECT_EQ(first.at(1).type->ty.to_sql_string(), "UNKNOWN");
  const ReaderColumns same = reader_columns("b", "SELECT 1 AS id, x FROM quilm.models.none");
  EXPECT_NE(same.schema, first.schema);
  EXPECT_EQ(same, first);
  EXPECT_FALSE(reader_columns("c", "SELECT 'x' AS id, x FROM quilm.models.none") == first);
  EXPECT_FALSE(reader_columns("d", "SELECT 1 AS id, y FROM quilm.models.none") == first);
  EXPECT_FALSE(reader_columns("e", "SELECT 1 AS id FROM quilm.models.none") == first);
  EXPECT_EQ(ReaderColumns(), ReaderColumns(nullptr, true));
}

// Models downstream of a source table follow edits of the sources file: one that leaves the table
// as it was (a description) keeps their columns, one that changes or drops it reaches them.
TEST(TypeContextQuery, ModelsFollowEditsOfTheSourcesFile) {
  const auto sources = [](const char* description, const char* column, const char* type) {
    return std::string("sources:\n  shop:\n    description: ") + description +
           "\n    tables:\n      orders:\n        columns:\n          - {name: " + column +
           ", type: " + type + "}\n";
  };
  struct Step {
    std::string sources;
    std::vector<std::string> report_scope;  // the columns of stage that report sees
  };
  const std::vector<Step> steps = {
      {sources("first", "id", "INTEGER"),
       {"quilm/models/stage.id INTEGER", "quilm/models/stage.two SMALLINT NOT NULL"}},
      {sources("second", "id", "INTEGER"),
       {"quilm/models/stage.id INTEGER", "quilm/models/stage.two SMALLINT NOT NULL"}},
      {sources("third", "id", "BIGINT"),
       {"quilm/models/stage.id BIGINT", "quilm/models/stage.two SMALLINT NOT NULL"}},
      {sources("fourth", "key", "BIGINT"),
       {"quilm/models/stage.id UNKNOWN", "quilm/models/stage.two SMALLINT NOT NULL"}},
      {sources("fifth", "id", "TEXT"),
       {"quilm/models/stage.id VARCHAR", "quilm/models/stage.two SMALLINT NOT NULL"}},
  };
  TestProject p(steps.front().sources);
  p.model("stage", "SELECT id, 2 AS two FROM quilm.sources.shop.orders");
  const SourceFile report = p.model("report", "SELECT id FROM quilm.models.stage");
  for (const Step& step : steps) {
    SCOPED_TRACE(step.sources);
    upsert_project_from_disk(p.db(), p.root(), step.sources);
    EXPECT_EQ(listed(type_context(p.db(), report, p.workspace())->model_columns()),
              step.report_scope);
  }
}

// A chain typed from its end keeps only the most recent relation scopes: the typed schemas along
// it are memoised on their own, and an evicted scope is built again when read, with what it held.
TEST(TypeContextQuery, AChainKeepsFewScopesAndEvictedOnesComeBackAlike) {
  TestProject p(kSourcesYml);
  p.model("m0", "SELECT id, note FROM quilm.sources.shop.orders");
  for (int i = 1; i < 8; ++i) {
    p.model("m" + std::to_string(i), "WITH c AS (SELECT id, note, " + std::to_string(i) +
                                         " AS n" + std::to_string(i) + " FROM quilm.models.m" +
                                         std::to_string(i - 1) + ") SELECT id, note FROM c");
  }
  const SourceFile end = p.model("end", "SELECT id, note FROM quilm.models.m7");
  inc::set_lru_capacity<RelationScopeQuery>(p.db(), 2);
  const std::vector<std::string> expected = {"quilm/models/m7.id INTEGER",
                                             "quilm/models/m7.note UNKNOWN"};
  EXPECT_EQ(listed(type_context(p.db(), end, p.workspace())->model_columns()), expected);
  EXPECT_LE(inc::live_lru_values<RelationScopeQuery>(p.db()), 2u);
  // The start of the chain changes the type at its end, through scopes long evicted.
  p.model("m0", "SELECT CAST(id AS BIGINT) AS id, note FROM quilm.sources.shop.orders");
  EXPECT_EQ(
      listed(type_context(p.db(), end, p.workspace())->model_columns()),
      (std::vector<std::string>{"quilm/models/m7.id BIGINT", "quilm/models/m7.note UNKNOWN"}));
  EXPECT_LE(inc::live_lru_values<RelationScopeQuery>(p.db()), 2u);
}

}  // namespace
}  // namespace quilm::checks
