// Names in a model's query, one shape a row: TRUE, FALSE and NULL are literals wherever an
// expression stands, and a subquery reads its own FROM before the query around it. Each row is a
// model over a small project (sources with and without declared columns, two models), checked
// by its columns' types and by every diagnostic the checks give it.
#include <gtest/gtest.h>

#include "base/positions.hpp"

#include <string>
#include <vector>

#include "checks/checks.hpp"
#include "checks/model_schemas.hpp"
#include "db/tests/test_project.hpp"

namespace quilm::checks {
namespace {

using db::test_support::TestProject;

// raw.o declares no columns: what is read of it cannot be known.
const char* const kSources =
    "sources:\n"
    "  raw:\n"
    "    tables:\n"
    "      t:\n"
    "        columns:\n"
    "          - {name: id, type: INTEGER}\n"
    "          - {name: name, type: VARCHAR}\n"
    "          - {name: amount, type: \"DECIMAL(10,2)\"}\n"
    "      u:\n"
    "        columns:\n"
    "          - {name: id, type: INTEGER}\n"
    "          - {name: amount, type: \"DECIMAL(12,4)\"}\n"
    "      o:\n"
    "        description: columns not declared\n";

// One row of a table test: `shape` names the row in failure traces and `sql` is the text of model
// m; both expectations are compared as whole strings, so their order and spelling must match the
// rendering below exactly.
struct Case {
  const char* shape;
  std::string sql;
  std::string columns;                // "name TYPE, ..."
  std::vector<std::string> expected;  // "code line:col-line:col message"
};

// Its bytes counted as lines and characters of `text`.
std::string described(const typing::Diagnostic& d, std::string_view text) {
  // Lines and characters come out zero-based with an exclusive end: in "select x.id from
  // quilm.models.a x where x.name = true" the reference x.name starts at byte 40 and ends at 46,
  // so it renders as 0:40-0:46.
  const LineColRange range = span_to_line_cols(text, d.range.start, d.range.end);
  // The code's name is dereferenced unchecked, so each code the checks emit needs a printable
  // name.
  return std::string(*typing::diagnostic_code_name(d.code)) + " " +
         std::to_string(range.start.line) + ":" + std::to_string(range.start.character) + "-" +
         std::to_string(range.end.line) + ":" + std::to_string(range.end.character) + " " +
         d.message;
}

void check_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    // Every row gets a new project with the sources above, so a row's models never leak into the
    // next.
    TestProject p(kSources);
    // Models a (id INTEGER, name VARCHAR) and b (id INTEGER, qty BIGINT) are relations of known
    // columns; the rows tell which relation a name came from by the type it gets.
    p.model("a", "SELECT CAST(1 AS INTEGER) AS id, CAST('x' AS VARCHAR) AS name");
    p.model("b", "SELECT CAST(1 AS INTEGER) AS id, CAST(2 AS BIGINT) AS qty");
    const db::SourceFile m = p.model("m", c.sql);
    std::string columns;
    // The resolved schema is dereferenced without a check; each column is rendered as "name TYPE"
    // and the columns are joined with ", ".
    for (const ResolvedColumn column : resolved_model_schema(p.db(), m, p.workspace())->columns) {
      if (!columns.empty()) columns += ", ";
      // A column with no type at all renders as "?", unlike one typed UNKNOWN, which prints that
      // type's name, as the last subquery row shows.
      columns += std::string(column.name()) + " " +
                 (column.type() ? column.type()->ty.to_sql_string() : std::string("?"));
    }
    EXPECT_EQ(columns, c.columns);
    std::vector<std::string> got;
    // File diagnostics come first and type diagnostics after them, so an expected list must keep
    // that order.
    for (const typing::Diagnostic& d : check_file_diagnostics(p.db(), m, p.workspace()))
      got.push_back(described(d, *p.db().text(m)));
    for (const typing::Diagnostic& d : check_type_diagnostics(p.db(), m, p.workspace()))
      got.push_back(described(d, *p.db().text(m)));
    EXPECT_EQ(got, c.expected);
  }
}

// In each row the words stay literals even where raw.o, whose columns are unknown, could be taken
// to hold a column of that name. The literal 0 types as SMALLINT, NULL as NULL, and an unaliased
// item is named by the word. In the last row, comparing with `true` makes x.name expected to be
// BOOLEAN, so the mismatch points at the column and not at the literal.
TEST(QueryNames, TrueFalseAndNullAreLiteralsWhereverAnExpressionStands) {
  check_cases({
      {"beside a relation whose columns cannot be known",
       "select true as b, false as f from quilm.sources.raw.o", "b BOOLEAN, f BOOLEAN", {}},
      {"in a CASE over an open relation",
       "select case when o.x > 1 then true else false end as b from quilm.sources.raw.o o",
       "b BOOLEAN", {}},
      {"in COALESCE over an open relation",
       "select coalesce(o.x, false) as b, coalesce(o.x, 0) as n from quilm.sources.raw.o o",
       "b BOOLEAN, n SMALLINT", {}},
      {"with two relations in FROM, never ambiguous",
       "select t.id, true as b, null as n from quilm.sources.raw.t t\n"
       "join quilm.sources.raw.o u on t.id = u.id",
       "id INTEGER, b BOOLEAN, n NULL", {}},
      {"spelled in capitals, a comment after it", "select TRUE /* on */ as b, t.id from "
       "quilm.sources.raw.t t join quilm.sources.raw.o u on t.id = u.id",
       "b BOOLEAN, id INTEGER", {}},
      {"unaliased, the item is named by the word", "select true, t.id from quilm.sources.raw.t t",
       "true BOOLEAN, id INTEGER", {}},
      {"as the other operand, it still asks a column for BOOLEAN",
       "select x.id from quilm.models.a x where x.name = true",
       "id INTEGER",
       {"type-mismatch 0:40-0:46 Column 'name' from 'a' has type VARCHAR but is used where "
        "BOOLEAN is expected"}},
  });
}

// The shadowing rows use one alias inside and outside over different models, and the type shows
// which relation was read: max(a.qty) is BIGINT only if the inner a is model b. In the last row
// the subquery's own raw.o declares no columns, so `amount` is not taken from the outer t. The
// cannot-infer range 0:13-0:64 spans the whole item, from the opening parenthesis at byte 13
// through " as mo".
TEST(QueryNames, ASubqueryReadsItsOwnFromFirstThenOutwards) {
  check_cases({
      {"a scalar subquery over a relation the outer query does not read",
       "select t.id, (select max(u.amount) from quilm.sources.raw.u u) as mx\n"
       "from quilm.sources.raw.t t",
       "id INTEGER, mx DECIMAL(12,4)", {}},
      {"unqualified, its own relation's column before the outer one's",
       "select t.id, (select max(amount) from quilm.sources.raw.u) as mx from quilm.sources.raw.t t",
       "id INTEGER, mx DECIMAL(12,4)", {}},
      {"over a model, with LIMIT",
       "select u.id, (select name from quilm.models.a limit 1) as nm from quilm.sources.raw.u u",
       "id INTEGER, nm VARCHAR", {}},
      {"an inner alias shadows the same outer alias",
       "select a.id, (select max(a.qty) from quilm.models.b a) as mq from quilm.models.a a",
       "id INTEGER, mq BIGINT", {}},
      {"correlated: the outer alias is still seen",
       "select t.id, (select max(u.amount) from quilm.sources.raw.u u where u.id = t.id) as mx\n"
       "from quilm.sources.raw.t t",
       "id INTEGER, mx DECIMAL(12,4)", {}},
      {"inside a CTE body",
       "with c as (select (select max(u.amount) from quilm.sources.raw.u u) as mx\n"
       "  from quilm.sources.raw.t t)\nselect c.mx from c",
       "mx DECIMAL(12,4)", {}},
      {"EXISTS and IN beside an outer relation of the same alias",
       "select a.id, exists (select 1 from quilm.models.b a where a.qty = 1) as e,\n"
       "  a.id in (select a.id from quilm.models.b a) as i\nfrom quilm.models.a a",
       "id INTEGER, e BOOLEAN, i BOOLEAN", {}},
      {"a derived table shadows the outer alias",
       "select d.mq from (select max(a.qty) as mq from quilm.models.b a) d\n"
       "join quilm.models.a a on a.id = 1",
       "mq BIGINT", {}},
      {"a lateral subquery sees the items before it and shadows none",
       "select l.qty from quilm.models.a a\n"
       "cross join lateral (select a.qty from quilm.models.b a where a.id = 1) l",
       "qty BIGINT", {}},
      {"its own relation whose columns cannot be known hides no outer column by guess",
       "select t.id, (select max(amount) from quilm.sources.raw.o) as mo from quilm.sources.raw.t t",
       "id INTEGER, mo UNKNOWN",
       {"cannot-infer-type 0:13-0:64 Could not infer type for column 'mo'. Consider adding an "
        "explicit CAST."}},
  });
}

}  // namespace
}  // namespace quilm::checks
