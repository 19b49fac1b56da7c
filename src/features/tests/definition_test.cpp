// Go-to-definition over a small project: each row places the cursor ("$") in a model file and
// names the definitions found, relative to the project root.
#include "features/definition.hpp"

#include "features/tests/feature_test_util.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quilm::features {
namespace {

using db::test_support::TestProject;
using test_support::marked;
using test_support::shown;

struct DefinitionCase {
  std::string text;  // of src/models/report.sql, "$" at the cursor
  std::string expected;
};

void expect_definitions(TestProject& project, const std::vector<DefinitionCase>& cases) {
  for (const DefinitionCase& c : cases) {
    const test_support::Marked m = marked(c.text);
    project.model("report", m.text);
    EXPECT_EQ(shown(project.db(), definition(project.db(), project.root() / "src/models/report.sql", m.cursor),
                    project.root()),
              c.expected)
        << c.text;
  }
}

TEST(Definition, PathsNamesQualifiersAndColumns) {
  TestProject project;
  project.model("orders", "SELECT 1 AS id,\n  2 AS amount");
  project.file("src/models/staging/stg.sql", "SELECT 1 AS x");
  project.file("src/functions/money.sql",
               "quilm.define cents(x: Expr<INTEGER>) -> Expr<BIGINT> AS (x * 100)\n"
               "quilm.extern fx(x: Expr<INTEGER>) -> Expr<DOUBLE>");
  expect_definitions(
      project,
      {
          {"SELECT * FROM quilm.models.or$ders", "src/models/orders.sql 0:0-0:0"},
          // A call goes to the definition or declaration of the function it names.
          {"SELECT quilm.functions.ce$nts(1) AS c", "src/functions/money.sql 0:13-0:18"},
          {"SELECT quilm.functions.fx$(1) AS c", "src/functions/money.sql 1:13-1:15"},
          {"SELECT quilm.functions.no$ne(1) AS c", ""},
          {"SELECT * FROM quilm.functions.cents(quilm.models.or$ders)",
           "src/models/orders.sql 0:0-0:0"},
          // A cursor just behind the path still names it; subfolders by their dotted path.
          {"SELECT * FROM quilm.models.staging.stg$", "src/models/staging/stg.sql 0:0-0:0"},
          {"SELECT * FROM quilm.models.nothing$", ""},
          {"WITH c AS (SELECT 1 AS id) SELECT * FROM $c", "src/models/report.sql 0:5-0:26"},
          {"WITH $c AS (SELECT 1 AS id) SELECT * FROM c", ""},
          {"SELECT * FROM $elsewhere", ""},
          // The qualifier goes to the whole table reference; the column to the model's item.
          {"SELECT $o.id FROM quilm.models.orders o", "src/models/report.sql 0:17-0:38"},
          {"SELECT o.i$d FROM quilm.models.orders o", "src/models/orders.sql 0:7-0:14"},
          // A comment after a column, and white space away from any word, name nothing.
          {"SELECT o.id -- old: o.i$d\nFROM quilm.models.orders o", ""},
          {"SELECT o.id  $  \nFROM quilm.models.orders o", ""},
          {"WITH c AS (SELECT 1 AS id) SELECT $c.id FROM c", "src/models/report.sql 0:5-0:26"},
          // An unqualified column: the CTEs in WITH order, then the models read.
          {"WITH a AS (SELECT 1 AS amount), b AS (SELECT 2 AS amount)\n"
           "SELECT amou$nt FROM quilm.models.orders",
           "src/models/report.sql 0:18-0:29 | src/models/report.sql 0:45-0:56 | "
           "src/models/orders.sql 1:2-1:13"},
          // Declared CTE column names map by position, whatever the item is called.
          {"WITH c (a, b) AS (SELECT 1 AS x, 2 AS y) SELECT $b FROM c",
           "src/models/report.sql 0:33-0:39"},
          {"WITH c (a, b) AS (SELECT 1 AS x, 2 AS y) SELECT $y FROM c", ""},
          // A CTE that passes `*` on looks in the model it reads.
          {"WITH c AS (SELECT * FROM quilm.models.orders) SELECT c.amo$unt FROM c",
           "src/models/orders.sql 1:2-1:13"},
      });
}

// A subquery's alias shadows the same alias outside it; a name it does not define is the outer
// query's.
TEST(Definition, QualifiersInASubqueryNameItsOwnItemsFirst) {
  TestProject project;
  project.model("a", "SELECT 1 AS id,\n  'x' AS name");
  project.model("b", "SELECT 1 AS id,\n  2 AS qty");
  const std::string query = "SELECT a.id, (SELECT max(a.qty) FROM quilm.models.b a) AS mq FROM quilm.models.a a";
  const auto at = [&](std::size_t offset) {
    return query.substr(0, offset) + "$" + query.substr(offset);
  };
  expect_definitions(
      project,
      {
          {at(25), "src/models/report.sql 0:37-0:53"},
          {at(29), "src/models/b.sql 1:2-1:10"},
          {at(7), "src/models/report.sql 0:66-0:82"},
          {at(10), "src/models/a.sql 0:7-0:14"},
          {"SELECT (SELECT max(b.qty) FROM quilm.models.b b WHERE b.id = $a.id) AS mq\n"
           "FROM quilm.models.a a",
           "src/models/report.sql 1:5-1:21"},
      });
}

// A layered project: staging/orders is registered first, so a lookup by name alone would find it
// for quilm.models.orders too.
TEST(Definition, ColumnsOfTheModelTheWholePathNames) {
  TestProject project(test_support::kSources);
  project.file("src/models/staging/orders.sql", "SELECT 1 AS id, 2 AS staged");
  project.model("orders", "SELECT 3 AS id,\n  4 AS top");
  project.model("wide", "SELECT * FROM quilm.models.orders");
  // Models ending with a star over their own CTEs: a chain of them, then a model.
  project.model("final_chain",
                "WITH src AS (SELECT * FROM quilm.models.orders),\n"
                "renamed AS (SELECT id AS order_id, top FROM src),\n"
                "final AS (SELECT r.* FROM renamed r)\nSELECT * FROM final");
  project.model("loops", "WITH a AS (SELECT * FROM a) SELECT * FROM a");
  expect_definitions(
      project,
      {
          {"SELECT o.i$d FROM quilm.models.orders o", "src/models/orders.sql 0:7-0:14"},
          // A comment after a column, and white space away from any word, name nothing.
          {"SELECT o.id -- old: o.i$d\nFROM quilm.models.orders o", ""},
          {"SELECT o.id  $  \nFROM quilm.models.orders o", ""},
          {"SELECT i$d FROM quilm.models.orders", "src/models/orders.sql 0:7-0:14"},
          {"SELECT s.i$d FROM quilm.models.staging.orders s",
           "src/models/staging/orders.sql 0:7-0:14"},
          {"SELECT i$d FROM quilm.models.staging.orders", "src/models/staging/orders.sql 0:7-0:14"},
          {"SELECT t$op FROM quilm.models.wide", "src/models/orders.sql 1:2-1:10"},
          {"WITH c AS (SELECT * FROM quilm.models.orders) SELECT c.t$op FROM c",
           "src/models/orders.sql 1:2-1:10"},
          // A source table's column is declared in YAML: no model answers for it.
          {"SELECT i$d FROM quilm.sources.raw.orders", ""},
          {"SELECT r.i$d FROM quilm.sources.raw.orders r", ""},
          {"SELECT r.i$d FROM quilm.sources.raw.orders r JOIN quilm.models.wide w ON TRUE", ""},
          {"SELECT f.order$_id FROM quilm.models.final_chain f",
           "src/models/final_chain.sql 1:19-1:33"},
          // The nearest item that names it: the CTE that selects it by name.
          {"SELECT t$op FROM quilm.models.final_chain", "src/models/final_chain.sql 1:35-1:38"},
          {"SELECT f.no$pe FROM quilm.models.final_chain f", ""},
          {"SELECT x$ FROM quilm.models.loops", ""},
      });
}

TEST(Definition, ColumnsThroughStarsWithinTheBudget) {
  TestProject project;
  // m1 passes m2 on, ..., m(n) defines x: a chain of n models.
  const auto chain = [&](const std::string& prefix, int n) {
    for (int i = 1; i < n; ++i) {
      project.model(prefix + std::to_string(i),
                    "SELECT * FROM quilm.models." + prefix + std::to_string(i + 1));
    }
    project.model(prefix + std::to_string(n), "SELECT 1 AS x");
  };
  chain("ten", 10);
  chain("eleven", 11);
  project.model("loop", "SELECT * FROM quilm.models.loop");
  expect_definitions(project,
                     {
                         {"SELECT $x FROM quilm.models.ten1", "src/models/ten10.sql 0:7-0:13"},
                         {"SELECT $x FROM quilm.models.eleven1", ""},
                         {"SELECT $x FROM quilm.models.loop", ""},
                     });
  std::vector<Location> found;
  EXPECT_TRUE(select_column_origin(project.db(), project.root() / "src/models/ten1.sql", "x",
                                   kColumnOriginBudget, found));
  EXPECT_EQ(shown(project.db(), found, project.root()), "src/models/ten10.sql 0:12-0:13");
}

}  // namespace
}  // namespace quilm::features
