// The type diagnostics of model files in a small project: which files are checked, columns without
// types, undeclared columns, uses of upstream columns whose types do not fit, upstream models
// without types (models reading each other), with their payloads and ranges.
#include <gtest/gtest.h>

#include "base/positions.hpp"

#include <string>
#include <vector>

#include "checks/checks.hpp"
#include "checks/model_schemas.hpp"
#include "db/tests/test_project.hpp"

namespace quilm::checks {

using namespace db;
using namespace typing;
namespace {

using db::test_support::TestProject;

// The upstream model most cases read. Five columns get types from their CASTs, while `untyped`
// passes x through from shop.orders, a source table that declares no columns, so its type cannot
// be known.
const char* const kOrders =
    "SELECT CAST(a AS INTEGER) AS id, CAST(b AS VARCHAR) AS status, CAST(c AS DATE) AS day,\n"
    "  CAST(d AS BOOLEAN) AS flag, CAST(e AS DECIMAL(10,2)) AS amount, x AS untyped\n"
    "FROM quilm.sources.shop.orders";

// "code line:col-line:col message"
// Its bytes counted as lines and characters of `text`.
std::string described(const Diagnostic& d, std::string_view text) {
  // The same rendering as in the scope tests: zero-based lines and characters with an exclusive
  // end, so a reference on the second line right after "WHERE " shows as 1:6.
  const LineColRange range = span_to_line_cols(text, d.range.start, d.range.end);
  return std::string(*diagnostic_code_name(d.code)) + " " + std::to_string(range.start.line) +
         ":" + std::to_string(range.start.character) + "-" + std::to_string(range.end.line) +
         ":" + std::to_string(range.end.character) + " " + d.message;
}

// Collects only the type diagnostics and renders them against the file's current text in the
// database, so after an edit the ranges refer to the new text.
std::vector<std::string> type_diagnostics(TestProject& p, SourceFile file) {
  std::vector<std::string> out;
  for (const Diagnostic& d : check_type_diagnostics(p.db(), file, p.workspace())) {
    out.push_back(described(d, *p.db().text(file)));
  }
  return out;
}

// Literals take the narrowest type that holds them: 100000 is over SMALLINT's 32767 and expects
// INTEGER, while 2 expects SMALLINT. When an output item's reference is missing, both cannot-infer
// and undeclared fall on it. With an alias, as in `customers.region AS r`, the first spans the
// item through the alias (0:7-0:28) and the second only the reference (0:7-0:23).
TEST(CheckTypeDiagnostics, ByCase) {
  struct Case {
    std::string path;  // below the project root
    std::string text;
    std::vector<std::string> expected;
  };
  // The src/analysis case shows that a file outside src/models draws no type diagnostic, even for
  // a missing column.
  const std::vector<Case> cases = {
      {"src/models/m.sql", "WITH c AS (SELECT 1 AS x) SELECT nosuch FROM c", {}},
      {"src/analysis/m.sql", "SELECT o.nope FROM quilm.models.orders o", {}},
      {"src/models/m.sql",
       "SELECT o.id FROM quilm.models.orders o\n"
       "WHERE o.status = 100000 OR o.status > 2",
       {"type-mismatch 1:6-1:14 Column 'status' from 'orders' has type VARCHAR but is used where "
        "INTEGER is expected",
        "type-mismatch 1:27-1:35 Column 'status' from 'orders' has type VARCHAR but is used where "
        "SMALLINT is expected"}},
      // Compatible: numbers among themselves, anything where text is expected, dates and times.
      {"src/models/m.sql",
       "SELECT o.id FROM quilm.models.orders o WHERE o.id = 1.5 AND o.flag = 'x' "
       "AND o.day > TIMESTAMP '2024-01-01 00:00:00' AND o.untyped = 1 AND SUM(o.amount) > 1",
       {}},
      {"src/models/m.sql",
       "SELECT o.id FROM quilm.models.orders o WHERE o.flag = 100000",
       {"type-mismatch 0:45-0:51 Column 'flag' from 'orders' has type BOOLEAN but is used where "
        "INTEGER is expected"}},
      {"src/models/m.sql",
       "SELECT o.id FROM quilm.models.orders o WHERE o.amount = TRUE AND o.flag = true",
       {"type-mismatch 0:45-0:53 Column 'amount' from 'orders' has type DECIMAL(10,2) but is "
        "used where BOOLEAN is expected"}},
      // Output columns first, then references, in document order.
      {"src/models/m.sql",
       "SELECT o.id,\n  o.nope, CAST(o.id AS BLOB) AS b FROM quilm.models.orders o",
       {"cannot-infer-type 1:2-1:8 Could not infer type for column 'nope'. Consider adding an "
        "explicit CAST.",
        "undeclared-column 1:2-1:8 Column 'nope' not found in model 'orders'"}},
      // The current date and time are typed values, also in arithmetic and call arguments.
      {"src/models/m.sql",
       "SELECT current_date AS today, o.day - current_date AS age, CURRENT_TIMESTAMP AS at,\n"
       "  coalesce(o.day, current_date) AS d, localtime AS lt, localtimestamp AS lts,\n"
       "  current_time AS ct FROM quilm.models.orders o WHERE o.day < current_date",
       {}},
      // A CAST's operand expects no type of the CAST's position.
      {"src/models/m.sql",
       "SELECT sum(o.flag::int) AS paid, avg(cast(o.flag as double)) AS rate\n"
       "FROM quilm.models.orders o",
       {}},
      // A column named like the relation it is read from.
      {"src/models/m.sql",
       "WITH revenue AS (SELECT o.id, sum(o.amount) AS revenue FROM quilm.models.orders o\n"
       "  GROUP BY o.id)\nSELECT revenue FROM revenue",
       {}},
      // Operands beside a subquery, a call or a window call in the same operator.
      {"src/models/m.sql",
       "SELECT o.id, o.id - lag(o.nosuch3) OVER (ORDER BY o.id) AS d, o.nosuch4 - lag(o.id) OVER "
       "(ORDER BY o.id) AS e\n"
       "FROM quilm.models.orders o WHERE o.nosuch1 > (SELECT 1) AND o.nosuch2 = coalesce(o.id, 0)",
       {"undeclared-column 0:24-0:33 Column 'nosuch3' not found in model 'orders'",
        "undeclared-column 0:62-0:71 Column 'nosuch4' not found in model 'orders'",
        "undeclared-column 1:33-1:42 Column 'nosuch1' not found in model 'orders'",
        "undeclared-column 1:60-1:69 Column 'nosuch2' not found in model 'orders'"}},
      // Derived tables: without an alias their columns are found by name; a star is expanded;
      // a column it lacks is reported as the subquery's.
      {"src/models/m.sql",
       "SELECT sum(x) AS s FROM (SELECT o.id AS x FROM quilm.models.orders o)",
       {}},
      {"src/models/m.sql",
       "SELECT nope FROM (SELECT o.id AS x FROM quilm.models.orders o)",
       {"cannot-infer-type 0:7-0:11 Could not infer type for column 'nope'. Consider adding an "
        "explicit CAST.",
        "undeclared-column 0:7-0:11 Column 'nope' not found in any source, model, or CTE"}},
      {"src/models/m.sql",
       "SELECT t.status, t.nope FROM (SELECT * FROM quilm.models.orders) t",
       {"cannot-infer-type 0:17-0:23 Could not infer type for column 'nope'. Consider adding an "
        "explicit CAST.",
        "undeclared-column 0:17-0:23 Column 'nope' not found in subquery 't'"}},
      // A star over a table whose columns are not declared: the subquery's columns are unknown,
      // not missing.
      {"src/models/m.sql",
       "SELECT t.anything FROM (SELECT * FROM quilm.sources.shop.events) t",
       {"cannot-infer-type 0:7-0:17 Could not infer type for column 'anything'. Consider adding "
        "an explicit CAST."}},
      // A model lacking the column, while a declared source table has it.
      {"src/models/m.sql",
       "SELECT o.region FROM quilm.models.orders o",
       {"cannot-infer-type 0:7-0:15 Could not infer type for column 'region'. Consider adding an "
        "explicit CAST.",
        "undeclared-column 0:7-0:15 Column 'region' not found in model 'orders'"}},
      // A CTE named like a declared source table, reading a model: its columns are the CTE's,
      // never the source table's.
      {"src/models/m.sql",
       "WITH customers AS (SELECT * FROM quilm.models.orders) SELECT c.amount FROM customers c",
       {}},
      // A source path names the source table, not the model of the table's name; declaring no
      // columns, its columns are unknown, not missing.
      {"src/models/m.sql",
       "SELECT o.id AS k FROM quilm.sources.shop.orders o",
       {"cannot-infer-type 0:7-0:16 Could not infer type for column 'k'. Consider adding an "
        "explicit CAST."}},
      // WITH inside a CTE body and inside a derived table: the inner CTEs read their own FROM
      // items, whose columns are typed and checked.
      {"src/models/m.sql",
       "WITH c AS (WITH i AS (SELECT o.id FROM quilm.models.orders o)\n"
       "  SELECT * FROM i)\nSELECT id, c.nosuch FROM c",
       {"cannot-infer-type 2:11-2:19 Could not infer type for column 'nosuch'. Consider adding an "
        "explicit CAST.",
        "undeclared-column 2:11-2:19 Column 'nosuch' not found in CTE 'c'"}},
      {"src/models/m.sql",
       "SELECT t.id, t.day, t.nosuch FROM (WITH i AS (SELECT o.id, o.day FROM\n"
       "  quilm.models.orders o) SELECT id, day FROM i) t",
       {"cannot-infer-type 0:20-0:28 Could not infer type for column 'nosuch'. Consider adding an "
        "explicit CAST.",
        "undeclared-column 0:20-0:28 Column 'nosuch' not found in subquery 't'"}},
      {"src/models/m.sql",
       "SELECT c.region, c.nope FROM quilm.sources.shop.customers c",
       {"cannot-infer-type 0:17-0:23 Could not infer type for column 'nope'. Consider adding an "
        "explicit CAST.",
        "undeclared-column 0:17-0:23 Column 'nope' not found in source 'customers'"}},
      // A qualifier names its relation only; an unqualified name is looked up among the
      // relations the query reads, never a declared table no FROM item names.
      {"src/models/m.sql",
       "WITH w AS (SELECT o.id FROM quilm.models.orders o) SELECT w.id, w.status FROM w",
       {"cannot-infer-type 0:64-0:72 Could not infer type for column 'status'. Consider adding "
        "an explicit CAST.",
        "undeclared-column 0:64-0:72 Column 'status' not found in CTE 'w'"}},
      {"src/models/m.sql",
       "SELECT id, region FROM quilm.models.orders",
       {"cannot-infer-type 0:11-0:17 Could not infer type for column 'region'. Consider adding "
        "an explicit CAST.",
        "undeclared-column 0:11-0:17 Column 'region' not found in any source, model, or CTE"}},
      {"src/models/m.sql",
       "SELECT customers.region AS r FROM quilm.models.orders",
       {"cannot-infer-type 0:7-0:28 Could not infer type for column 'r'. Consider adding an "
        "explicit CAST.",
        "undeclared-column 0:7-0:23 Column 'customers.region' not found"}},
      // A table function nothing defines: its columns cannot be known, so none is missing.
      {"src/models/m.sql", "SELECT x, y AS z FROM quilm.functions.f()", {}},
  };
  // Every case gets a fresh project, so the path and text of one case never meet those of another.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " | " + c.text);
    // shop gets two tables: orders with no columns key at all, and customers with region typed
    // VARCHAR.
    TestProject p(
        "sources:\n  shop:\n    tables:\n      orders:\n      customers:\n        columns:\n"
        "          - {name: region, type: VARCHAR}\n");
    p.model("orders", kOrders);
    // p.file puts the text at the case's own path, so the path decides whether and how it is
    // checked; the orders model lives beside it in the same project.
    EXPECT_EQ(type_diagnostics(p, p.file(c.path, c.text)), c.expected);
  }
}

// The columns the check finds without a type are those the model's typed schema leaves untyped,
// which the models downstream read: with quilm function calls (typed by their definitions) and
// without, whichever the check or the schema computes first.

// Readers of a model whose star stands for a seed's or a declared source table's columns find
// them, typed; a star over a table whose columns cannot be known leaves the model open: no
// column of it is missing.
TEST(CheckTypeDiagnostics, ReadersOfStarsOverSeedsAndSourceTables) {
  // Each case puts a star in model up and reads it from model reader. With the seed typed by its
  // YAML, m.code is VARCHAR, so comparing it with 100000 is a mismatch. Over shop.orders, whose
  // columns are undeclared, m.anything and other are only untyped, never undeclared, while m.x
  // keeps its type from the literal. Diagnostics come grouped: cannot-infer, then undeclared, then
  // mismatches.
  struct Case {
    std::string upstream;
    std::string reader;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"SELECT * FROM quilm.seeds.countries",
       "SELECT m.nope FROM quilm.models.up m WHERE m.code = 100000",
       {"cannot-infer-type 0:7-0:13 Could not infer type for column 'nope'. Consider adding an "
        "explicit CAST.",
        "undeclared-column 0:7-0:13 Column 'nope' not found in model 'up'",
        "type-mismatch 0:43-0:49 Column 'code' from 'up' has type VARCHAR but is used where "
        "INTEGER is expected"}},
      {"SELECT *, 1 AS x FROM quilm.sources.shop.customers",
       "SELECT m.region, m.x, m.nope FROM quilm.models.up m",
       {"cannot-infer-type 0:22-0:28 Could not infer type for column 'nope'. Consider adding an "
        "explicit CAST.",
        "undeclared-column 0:22-0:28 Column 'nope' not found in model 'up'"}},
      {"SELECT k.* FROM quilm.sources.shop.customers k",
       "SELECT m.region FROM quilm.models.up m",
       {}},
      {"SELECT *, 1 AS x FROM quilm.sources.shop.orders",
       "SELECT m.x, m.anything, other FROM quilm.models.up m",
       {"cannot-infer-type 0:12-0:22 Could not infer type for column 'anything'. Consider adding "
        "an explicit CAST.",
        "cannot-infer-type 0:24-0:29 Could not infer type for column 'other'. Consider adding an "
        "explicit CAST."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.upstream + " | " + c.reader);
    // The second argument adds files at their paths: the seed's CSV data and a YAML file declaring
    // its one column VARCHAR.
    TestProject p(
        "sources:\n  shop:\n    tables:\n      orders:\n      customers:\n        columns:\n"
        "          - {name: region, type: VARCHAR}\n",
        {{"src/seeds/countries.csv", "code\nfr\n"},
         {"src/seeds/countries.yml", "columns:\n  - {name: code, type: VARCHAR}\n"}});
    p.model("up", c.upstream);
    EXPECT_EQ(type_diagnostics(p, p.model("reader", c.reader)), c.expected);
  }
}
// Both sides must name the same columns in output order. o.untyped and the missing o.nope are
// untyped. plus_one is typed INTEGER by its declared Expr<INTEGER> return, while echo declares no
// types, so echo over an untyped column stays untyped. Inside a CTE the same holds for the columns
// the outer query selects.
TEST(CheckTypeDiagnostics, UntypedColumnsAreTheTypedSchemas) {
  struct Case {
    std::string text;
    std::vector<std::string> untyped;  // the columns either names
  };
  const std::vector<Case> cases = {
      {"SELECT o.id, o.untyped AS u, o.nope AS n FROM quilm.models.orders o", {"u", "n"}},
      {"SELECT quilm.functions.plus_one(o.id) AS p, quilm.functions.echo(o.untyped) AS e, "
       "o.status FROM quilm.models.orders o",
       {"e"}},
      {"WITH c AS (SELECT quilm.functions.plus_one(o.id) AS p, o.nope AS n FROM "
       "quilm.models.orders o) SELECT c.p, c.n FROM c",
       {"n"}},
  };
  // Each case runs twice, with the schema query and the check in both orders, so whichever of them
  // computes and keeps a result first, the other must agree with it.
  for (bool schema_first : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.text + (schema_first ? " | schema first" : " | check first"));
      TestProject p;
      p.model("orders", kOrders);
      p.file("src/functions/f.sql",
             "quilm.define plus_one(x: Expr<INTEGER>) -> Expr<INTEGER> AS (x + 1)\n"
             "quilm.define echo(x) AS (x)\n");
      const SourceFile file = p.model("m", c.text);
      std::vector<std::string> from_schema;
      // A column counts as untyped when the typed schema holds no type for it, or a type whose
      // kind is Unknown.
      auto read_schema = [&] {
        const auto typed = checks::typed_model_schema(p.db(), file, p.workspace());
        for (std::size_t i = 0; i < typed->columns().size(); ++i) {
          const auto& type = typed->type(i);
          if (!type || type->ty.kind() == types::SqlTypeKind::Unknown)
            from_schema.emplace_back(typed->columns()[i].name());
        }
      };
      if (schema_first) read_schema();
      std::vector<std::string> from_check;
      for (const Diagnostic& d : check_type_diagnostics(p.db(), file, p.workspace())) {
        if (d.code == DiagnosticCode::CannotInferType)
          from_check.push_back(std::get<CannotInferType>(*d.data).column_name);
      }
      if (!schema_first) read_schema();
      EXPECT_EQ(from_check, c.untyped);
      EXPECT_EQ(from_schema, c.untyped);
    }
  }
}

// Five diagnostics in a fixed order: the cannot-infer warnings for the two output columns, then
// the undeclared errors, then the mismatch warning. `x` names no FROM item, so its undeclared
// payload keeps the qualifier and the message names no relation.
TEST(CheckTypeDiagnostics, PayloadsOfEachKind) {
  TestProject p;
  p.model("orders", kOrders);
  const SourceFile file = p.model("m",
                                  "SELECT o.nope, x.y FROM quilm.models.orders o "
                                  "WHERE o.flag = 100000");
  const std::vector<Diagnostic> found = check_type_diagnostics(p.db(), file, p.workspace());
  // ASSERT stops the test if the count differs, so the index reads below never go past the end.
  ASSERT_EQ(found.size(), 5u);
  EXPECT_EQ(found[0].data, DiagnosticData(CannotInferType{"nope"}));
  EXPECT_EQ(found[0].severity, Severity::Warning);
  EXPECT_EQ(found[1].data, DiagnosticData(CannotInferType{"y"}));
  EXPECT_EQ(found[2].data, DiagnosticData(UndeclaredColumn{"nope", "o"}));
  EXPECT_EQ(found[2].severity, Severity::Error);
  EXPECT_EQ(found[3].data, DiagnosticData(UndeclaredColumn{"y", "x"}));
  EXPECT_EQ(found[3].message, "Column 'x.y' not found");
  EXPECT_EQ(found[4].data, DiagnosticData(TypeMismatch{"flag", "orders", "BOOLEAN", "INTEGER"}));
  EXPECT_EQ(found[4].severity, Severity::Warning);
}

// The model under test is always a, and each upstream is added after it. keep passes its table
// through and reads_a's body reads model a, so cycles can run through a call's argument or through
// a function body. The source events declares id and kind without types, so models over it are
// untyped without being on a cycle.
TEST(CheckTypeDiagnostics, UpstreamModelsWithoutTypes) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> upstream;
    std::string model;
    std::vector<std::string> expected;
  };
  // a reads b and b reads a, each by a column id that neither can type. a gets a cannot-infer for
  // id and one circular-dependency at its reference to b, spanning "quilm.models.b" from byte 15
  // to 29.
  const std::string cycle_a = "SELECT id FROM quilm.models.b";
  const std::string cycle_b = "SELECT id FROM quilm.models.a";
  // A cycle is reported at each reference into it, so two references to up give two diagnostics. A
  // star alone draws no cannot-infer. A self-read inside a WHERE subquery gives nothing, and so
  // does a model that only reads a cycle from outside it, or models that settle through stars over
  // their own CTEs.
  const std::vector<Case> cases = {
      {"models reading each other",
       {{"b", cycle_b}},
       cycle_a,
       {"cannot-infer-type 0:7-0:9 Could not infer type for column 'id'. Consider adding an "
        "explicit CAST.",
        "circular-dependency 0:15-0:29 Circular dependency involving model 'b' \u2014 type "
        "information unavailable"}},
      {"stars reading each other",
       {{"b", "SELECT * FROM quilm.models.a"}},
       "SELECT * FROM quilm.models.b",
       {"circular-dependency 0:14-0:28 Circular dependency involving model 'b' \u2014 type "
        "information unavailable"}},
      {"an upstream on a cycle, at every reference",
       {{"up", "SELECT x FROM quilm.models.a"}},
       "SELECT 1 AS k FROM quilm.models.up JOIN quilm.models.up u2 ON 1 = 1",
       {"circular-dependency 0:19-0:34 Circular dependency involving model 'up' \u2014 type "
        "information unavailable",
        "circular-dependency 0:40-0:55 Circular dependency involving model 'up' \u2014 type "
        "information unavailable"}},
      {"an untyped upstream reading an untyped source is no cycle",
       {{"up", "select id, kind from quilm.sources.raw.events"}},
       "select u.id from quilm.models.up u",
       {"cannot-infer-type 0:7-0:11 Could not infer type for column 'id'. Consider adding an "
        "explicit CAST."}},
      {"models reading each other through a third",
       {{"b", "select id from quilm.models.c"}, {"c", cycle_b}},
       cycle_a,
       {"cannot-infer-type 0:7-0:9 Could not infer type for column 'id'. Consider adding an "
        "explicit CAST.",
        "circular-dependency 0:15-0:29 Circular dependency involving model 'b' \u2014 type "
        "information unavailable"}},
      {"models reading each other, one by its plain name",
       {{"b", "SELECT k FROM a"}},
       "SELECT k FROM quilm.models.b",
       {"cannot-infer-type 0:7-0:8 Could not infer type for column 'k'. Consider adding an "
        "explicit CAST.",
        "circular-dependency 0:14-0:28 Circular dependency involving model 'b' \u2014 type "
        "information unavailable"}},
      {"models reading each other through a derived table",
       {{"b", "SELECT t.id FROM (SELECT id FROM quilm.models.a) t"}},
       cycle_a,
       {"cannot-infer-type 0:7-0:9 Could not infer type for column 'id'. Consider adding an "
        "explicit CAST.",
        "circular-dependency 0:15-0:29 Circular dependency involving model 'b' \u2014 type "
        "information unavailable"}},
      {"models reading each other through a call's argument",
       {{"b", "SELECT id FROM quilm.functions.keep(quilm.models.a)"}},
       cycle_a,
       {"cannot-infer-type 0:7-0:9 Could not infer type for column 'id'. Consider adding an "
        "explicit CAST.",
        "circular-dependency 0:15-0:29 Circular dependency involving model 'b' \u2014 type "
        "information unavailable"}},
      {"models reading each other through a nested WITH",
       {{"b", "WITH w AS (WITH v AS (SELECT id FROM quilm.models.a) SELECT id FROM v)\n"
              "SELECT id FROM w"}},
       cycle_a,
       {"cannot-infer-type 0:7-0:9 Could not infer type for column 'id'. Consider adding an "
        "explicit CAST.",
        "circular-dependency 0:15-0:29 Circular dependency involving model 'b' \u2014 type "
        "information unavailable"}},
      {"an untyped upstream reading itself in a WHERE subquery is no cycle",
       {{"up", "select id, kind from quilm.sources.raw.events\n"
               "where id > (select max(id) from quilm.models.up)"}},
       "select u.id from quilm.models.up u",
       {"cannot-infer-type 0:7-0:11 Could not infer type for column 'id'. Consider adding an "
        "explicit CAST."}},
      {"stars over a table function whose body reads the model",
       {{"b", "SELECT * FROM quilm.functions.reads_a()"}},
       "SELECT * FROM quilm.models.b",
       {"circular-dependency 0:14-0:28 Circular dependency involving model 'b' \u2014 type "
        "information unavailable"}},
      {"a qualified star over a table function whose body reads the model",
       {{"b", "SELECT r.* FROM quilm.functions.reads_a() r"}},
       "SELECT * FROM quilm.models.b",
       {"circular-dependency 0:14-0:28 Circular dependency involving model 'b' \u2014 type "
        "information unavailable"}},
      {"a star over a table function reading no cycle never",
       {{"up", "SELECT * FROM quilm.functions.keep(quilm.sources.raw.events)"}},
       "SELECT 1 AS k FROM quilm.models.up",
       {}},
      {"models reading each other through stars over their own CTEs settle",
       {{"b", "WITH f AS (SELECT * FROM quilm.models.a) SELECT * FROM f"}},
       "WITH f AS (SELECT * FROM quilm.models.b) SELECT * FROM f",
       {}},
      {"an upstream reading a cycle is not on it",
       {{"x", "select b.id from quilm.models.b b"},
        {"b", "select id from quilm.models.c"},
        {"c", "select id from quilm.models.b"}},
       "select 1 as k from quilm.models.x",
       {}},
      {"an untyped upstream reading no cycle never",
       {{"up", "SELECT x FROM raw_table"}},
       "SELECT 1 AS k FROM quilm.models.up JOIN quilm.models.up u2 ON 1 = 1",
       {}},
      {"an upstream without columns never",
       {{"up", "SELECT 1"}},
       "SELECT 1 AS k FROM quilm.models.up",
       {}},
      {"a typed upstream never",
       {{"up", "SELECT x, 1 AS one FROM t"}},
       "SELECT 1 AS k FROM quilm.models.up",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // events' columns carry names but no types.
    TestProject p(
        "sources:\n  raw:\n    tables:\n      events:\n        columns:\n"
        "          - {name: id}\n          - {name: kind}\n");
    p.file("src/functions/keep.sql",
           "quilm.define keep(t: TableExpr) -> TableExpr AS (SELECT * FROM t)");
    p.file("src/functions/reads_a.sql",
           "quilm.define reads_a() -> TableExpr AS (SELECT * FROM quilm.models.a)");
    const SourceFile file = p.model("a", c.model);
    // Each pair adds a model file named by its first string with its second as text.
    for (const auto& [name, text] : c.upstream) p.model(name, text);
    EXPECT_EQ(type_diagnostics(p, file), c.expected);
  }
}

// Namesake models in other folders are other models: a path names the model its whole path
// resolves to, whichever of them comes first in the workspace. The mart `orders` reads the staging
// one, which is no cycle; `wide` expands the staging model's star.
TEST(CheckTypeDiagnostics, NamesakeModelsInOtherFolders) {
  // The staging model's status is INTEGER and its total DECIMAL(10,2). The mart below has status
  // VARCHAR and amount DOUBLE, and no column total.
  const std::string staging =
      "SELECT CAST(a AS INTEGER) AS id, CAST(b AS DECIMAL(10,2)) AS total,\n"
      "  CAST(c AS INTEGER) AS status FROM raw";
  // The mart reads the staging model by its full path, so sharing the name orders does not make it
  // read itself.
  const std::string mart =
      "SELECT s.id, CAST(s.total AS DOUBLE) AS amount, CAST('x' AS VARCHAR) AS status\n"
      "FROM quilm.models.staging.orders s";
  struct Case {
    std::string path;  // below the project root
    std::string text;
    std::vector<std::string> expected;
  };
  // Both models are called 'orders' in messages. In the joined case the undeclared total is the
  // mart's (m), and the DATE mismatch is the staging model's total (s).
  const std::vector<Case> cases = {
      {"src/models/orders.sql", mart, {}},
      {"src/models/m.sql", "SELECT o.amount, o.status FROM quilm.models.orders o", {}},
      {"src/models/m.sql", "SELECT s.total, s.status FROM quilm.models.staging.orders s", {}},
      {"src/models/m.sql",
       "SELECT s.amount FROM quilm.models.staging.orders s",
       {"cannot-infer-type 0:7-0:15 Could not infer type for column 'amount'. Consider adding an "
        "explicit CAST.",
        "undeclared-column 0:7-0:15 Column 'amount' not found in model 'orders'"}},
      {"src/models/m.sql",
       "SELECT 1 AS k FROM quilm.models.staging.orders s WHERE s.status = 100000",
       {}},
      {"src/models/m.sql",
       "SELECT 1 AS k FROM quilm.models.orders o WHERE o.status = 100000",
       {"type-mismatch 0:47-0:55 Column 'status' from 'orders' has type VARCHAR but is used where "
        "INTEGER is expected"}},
      {"src/models/m.sql", "SELECT w.total FROM quilm.models.wide w", {}},
      // Joined, each keeps its own columns.
      {"src/models/m.sql",
       "SELECT m.total AS t FROM quilm.models.staging.orders s JOIN quilm.models.orders m\n"
       "  ON s.id = m.id WHERE s.total > DATE '2020-01-01'",
       {"cannot-infer-type 0:7-0:19 Could not infer type for column 't'. Consider adding an "
        "explicit CAST.",
        "undeclared-column 0:7-0:14 Column 'total' not found in model 'orders'",
        "type-mismatch 1:23-1:30 Column 'total' from 'orders' has type DECIMAL(10,2) but is used "
        "where DATE is expected"}},
  };
  // Each case runs with the staging file added before the mart and again after it, and expects the
  // same diagnostics both times.
  for (const bool staging_first : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(staging_first ? "staging first | " : "mart first | ") + c.path +
                   " | " + c.text);
      TestProject p;
      if (staging_first) p.file("src/models/staging/orders.sql", staging);
      p.model("orders", mart);
      if (!staging_first) p.file("src/models/staging/orders.sql", staging);
      // wide's star stands for the staging model's columns, so w.total is found and typed.
      p.model("wide", "SELECT * FROM quilm.models.staging.orders");
      EXPECT_EQ(type_diagnostics(p, p.file(c.path, c.text)), c.expected);
    }
  }
}

// Without `paths`, models/up.sql is quilm.up: a path outside `models`, `seeds` and `sources` that
// names a model is checked as any other.
TEST(CheckTypeDiagnostics, ModelsUnderTheDefaultScanPath) {
  // `up` is the text of models/up.sql and `model` the text of models/m.sql, which is the file
  // checked.
  struct Case {
    std::string up;
    std::string model;
    std::vector<std::string> expected;
  };
  // In the third case up reads quilm.m, the model under test, which reads quilm.up back, so the
  // pair forms a cycle and k cannot be typed.
  const std::vector<Case> cases = {
      {"SELECT CAST(x AS INTEGER) AS id, CAST(y AS VARCHAR) AS s FROM t",
       "SELECT u.id, u.nope FROM quilm.up u WHERE u.s = 100000",
       {"cannot-infer-type 0:13-0:19 Could not infer type for column 'nope'. Consider adding an "
        "explicit CAST.",
        "undeclared-column 0:13-0:19 Column 'nope' not found in model 'up'",
        "type-mismatch 0:42-0:45 Column 's' from 'up' has type VARCHAR but is used where INTEGER "
        "is expected"}},
      // A path of one segment is no CTE of that name.
      {"SELECT CAST(x AS INTEGER) AS id FROM t",
       "WITH up AS (SELECT 1 AS one) SELECT u.nope AS n, up.one FROM quilm.up u, up",
       {"cannot-infer-type 0:36-0:47 Could not infer type for column 'n'. Consider adding an "
        "explicit CAST.",
        "undeclared-column 0:36-0:42 Column 'nope' not found in model 'up'"}},
      {"SELECT k FROM quilm.m",
       "SELECT k FROM quilm.up",
       {"cannot-infer-type 0:7-0:8 Could not infer type for column 'k'. Consider adding an "
        "explicit CAST.",
        "circular-dependency 0:14-0:22 Circular dependency involving model 'up' \u2014 type "
        "information unavailable"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    // The config has a project name and one duckdb target, and no `paths` key.
    TestProject p("", {}, "name: shop\ntargets:\n  dev: {type: duckdb, schema: main}\n");
    p.file("models/up.sql", c.up);
    EXPECT_EQ(type_diagnostics(p, p.file("models/m.sql", c.model)), c.expected);
  }
}

// The checks must get through a left-deep chain of 100,000 operators and a 200-deep run of prefix
// NOTs, and still report each use in it.
TEST(CheckTypeDiagnostics, ExpressionsAHundredThousandDeep) {
  TestProject p;
  p.model("up", "SELECT CAST(x AS INTEGER) AS id, CAST(y AS VARCHAR) AS s FROM t");
  std::string chain = "SELECT (u.id";
  // The text starts with the 12 bytes "SELECT (u.id". Even i appends " - u.nope" (9 bytes) and odd
  // i appends " + u.id" (7 bytes), so 50,000 of each add 800,000 bytes and 50,000 uses of nope. ")
  // = " then puts u.s at 800,016-800,019. " AS k, NOT " (11 bytes), 200 times "NOT " (800 bytes)
  // and "(" put the second u.s at 800,831.
  for (int i = 0; i < 100'000; ++i) chain += i % 2 ? " + u.id" : " - u.nope";
  // Prefix operators count towards the parser's nesting limit.
  chain += ") = u.s AS k, NOT ";
  for (int i = 0; i < 200; ++i) chain += "NOT ";
  chain += "(u.s = 100000) AS b FROM quilm.models.up u";
  const SourceFile file = p.model("m", chain);
  const std::vector<Diagnostic> found = check_type_diagnostics(p.db(), file, p.workspace());
  std::vector<std::string> others;
  // Uses of the missing column are only counted, since listing 50,000 rendered strings would bury
  // the two mismatches.
  std::size_t undeclared = 0;
  for (const Diagnostic& d : found) {
    if (d.message == "Column 'nope' not found in model 'up'") {
      ++undeclared;
    } else {
      others.push_back(described(d, chain));
    }
  }
  // Every use of the missing column is reported, and each use of s, where the chain and the
  // comparison below the prefix operators expect an INTEGER.
  EXPECT_EQ(undeclared, 50'000u);
  const std::string mismatch =
      " Column 's' from 'up' has type VARCHAR but is used where INTEGER is expected";
  EXPECT_EQ(others, (std::vector<std::string>{"type-mismatch 0:800016-0:800019" + mismatch,
                                              "type-mismatch 0:800831-0:800834" + mismatch}));
  // The file checks run over the same text too; their result is not compared, only that they
  // return.
  check_file_diagnostics(p.db(), file, p.workspace());
}

// Adding a model under a name already used replaces its text and keeps the handle, so `file` sees
// each edit, and m's diagnostics follow each edit of up even while m's text stays the same.
TEST(CheckTypeDiagnostics, FollowUpstreamEdits) {
  TestProject p;
  const SourceFile up = p.model("up", "SELECT CAST(x AS INTEGER) AS id FROM t");
  const SourceFile file = p.model("m", "SELECT 1 AS k FROM quilm.models.up u WHERE u.id = 'a'");
  EXPECT_EQ(type_diagnostics(p, file), std::vector<std::string>{});
  // Comparing with the text literal 'a' draws nothing, whether id is INTEGER or BOOLEAN.
  p.model("up", "SELECT CAST(x AS BOOLEAN) AS id FROM t");
  EXPECT_EQ(type_diagnostics(p, file), std::vector<std::string>{});  // text is expected
  // Comparing with 1 expects SMALLINT, which BOOLEAN does not fit; 0:43-0:47 is u.id, after the 19
  // bytes up to the reference, its 15 bytes and " u WHERE ".
  p.model("m", "SELECT 1 AS k FROM quilm.models.up u WHERE u.id = 1");
  EXPECT_EQ(type_diagnostics(p, file),
            std::vector<std::string>{"type-mismatch 0:43-0:47 Column 'id' from 'up' has type "
                                     "BOOLEAN but is used where SMALLINT is expected"});
  // An upstream whose id has no type draws nothing, as long as up is on no cycle.
  p.model("up", "SELECT x AS id FROM t");
  EXPECT_EQ(type_diagnostics(p, file), std::vector<std::string>{});  // untyped, but no cycle
  // up now reads m, which reads up, so m's reference to up, 0:19-0:34, draws a cycle diagnostic
  // instead of the mismatch.
  p.model("up", "SELECT x AS id FROM quilm.models.m");
  EXPECT_EQ(type_diagnostics(p, file),
            std::vector<std::string>{"circular-dependency 0:19-0:34 Circular dependency involving "
                                     "model 'up' \u2014 type information unavailable"});
  (void)up;
}

// The columns a star over the upstream model's own relations stands for are checked as its
// selected ones are.
TEST(CheckTypeDiagnostics, ColumnsOfAnUpstreamStarOverItsOwnRelations) {
  // An upstream whose star comes from its own CTE or its own derived table gives its readers those
  // columns typed, so u.flag is BOOLEAN and `= 1` is a mismatch. A column neither has is
  // undeclared, and in the second case that error comes first even though it lies later in the
  // text (0:58 before 0:43), since undeclared diagnostics precede mismatches.
  struct Case {
    std::string up;
    std::string reader;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"WITH r AS (SELECT CAST(x AS BOOLEAN) AS flag FROM t) SELECT * FROM r",
       "SELECT 1 AS k FROM quilm.models.up u WHERE u.flag = 1",
       {"type-mismatch 0:43-0:49 Column 'flag' from 'up' has type BOOLEAN but is used where "
        "SMALLINT is expected"}},
      {"SELECT d.* FROM (SELECT CAST(x AS BOOLEAN) AS flag FROM t) d",
       "SELECT 1 AS k FROM quilm.models.up u WHERE u.flag = 1 AND u.nope = 2",
       {"undeclared-column 0:58-0:64 Column 'nope' not found in model 'up'",
        "type-mismatch 0:43-0:49 Column 'flag' from 'up' has type BOOLEAN but is used where "
        "SMALLINT is expected"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.up);
    // A fresh project per case, with up added before the reader that reads it.
    TestProject p;
    p.model("up", c.up);
    EXPECT_EQ(type_diagnostics(p, p.model("m", c.reader)), c.expected);
  }
}

}  // namespace
}  // namespace quilm::checks
