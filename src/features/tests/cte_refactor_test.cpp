/*
 * Tests the extract-to-CTE and inline-CTE refactorings against a table of cases, each a query
 * text, a cursor anchor and either the expected action title with the resulting text, or no title
 * when no action may be offered. For each case, `check` finds the cursor offset, and `at_cursor`
 * parses the text through a fresh database and hands the file root and offset to the refactoring
 * under test. The returned edits are then applied to the original text and the whole result is
 * compared.
 */
#include "features/cte_refactor.hpp"

#include "apply_edits.hpp"
#include "db/database.hpp"
#include "db/file_queries.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quilm::features {
namespace {

using test_support::apply_edits;

// One row of a refactoring table; when `title` is nullopt the refactoring must offer nothing, and
// `result` is then left empty and never read.
struct RefactorCase {
  const char* name;
  std::string text;
  std::string cursor_at;  // the cursor is put at the first occurrence of this text
  std::optional<std::string> title;
  std::string result;  // the text once the action's edits are applied
};

// The offset of the first match, e.g. "a FROM" in "SELECT * FROM (SELECT a FROM t) s" gives 22; a
// missing anchor fails the expectation, and npos is clamped to the text's size so the case still
// runs, at the end of the text.
std::size_t cursor(const std::string& text, const std::string& at) {
  const std::size_t offset = text.find(at);
  EXPECT_NE(offset, std::string::npos) << at;
  return std::min(offset, text.size());
}

// The refactoring at the cursor over the file's tree and line index as a request finds them in
// the database.
template <class Refactor>
std::optional<CteAction> at_cursor(const std::string& text, std::size_t at, Refactor refactor) {
  // A new database per call keeps one case's file from being seen by the next; the file is
  // registered under a project root so it parses as a model would in a request.
  db::Database db;
  const db::SourceFile file = db.upsert_source_file("/proj/models/m.sql", text, "/proj");
  const std::shared_ptr<const parser::Parse> parse = db::parse_file(db, file);
  // A parse whose root is not a File yields no action, which the table reads the same as a refused
  // refactoring.
  const std::optional<parser::File> root = parser::File::cast(parse->root());
  if (!root) return std::nullopt;
  return refactor(CteSite{*root, at});
}

// Runs every row through the given refactoring, labelling any failure with the row's name.
template <class Refactor>
void check(const std::vector<RefactorCase>& cases, Refactor refactor) {
  for (const RefactorCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<CteAction> action =
        at_cursor(c.text, cursor(c.text, c.cursor_at), refactor);
    if (!c.title) {
      // The streamed title is only evaluated when the expectation fails, that is, when an action
      // exists although none was expected.
      EXPECT_FALSE(action) << action->title;
      continue;
    }
    // ASSERT stops the test here, so the dereferences below never touch an empty optional.
    ASSERT_TRUE(action);
    EXPECT_EQ(action->title, *c.title);
    // Edits are applied to the unchanged text, so their offsets refer to the original positions.
    EXPECT_EQ(apply_edits(c.text, action->edits), c.result);
  }
}

// The new CTE takes the first unused name `cte_N`, sits before the statement, after the last CTE,
// or just before the CTE whose body held it, and the derived table becomes that name with its
// alias kept; scalar, WHERE, LATERAL and CTE-body subqueries, and cursors outside any subquery,
// get no action.
TEST(ExtractCte, DerivedTablesBecomeCtesOfTheMainStatement) {
  check(
      {
          {"no WITH clause: inserted before the statement, alias kept",
           "SELECT * FROM (SELECT a FROM t) s WHERE x", "a FROM", "Extract to CTE 'cte_1'",
           "WITH cte_1 AS (SELECT a FROM t)\nSELECT * FROM cte_1 s WHERE x"},
          {"after the last CTE, with a fresh name",
           "WITH cte_1 AS (SELECT 1), cte_2 AS (SELECT 2) SELECT * FROM (SELECT a FROM t) s",
           "a FROM", "Extract to CTE 'cte_3'",
           "WITH cte_1 AS (SELECT 1), cte_2 AS (SELECT 2),\ncte_3 AS (SELECT a FROM t) SELECT * "
           "FROM cte_3 s"},
          {"in a CTE's body: before that CTE, which reads it",
           "WITH a AS (SELECT 1 AS k), b AS (SELECT * FROM (SELECT k FROM a) d) SELECT * FROM b",
           "k FROM a", "Extract to CTE 'cte_1'",
           "WITH a AS (SELECT 1 AS k), cte_1 AS (SELECT k FROM a),\nb AS (SELECT * FROM cte_1 d) "
           "SELECT * FROM b"},
          {"no alias", "SELECT * FROM ( SELECT a FROM t )\n", "a FROM", "Extract to CTE 'cte_1'",
           "WITH cte_1 AS (SELECT a FROM t)\nSELECT * FROM cte_1\n"},
          {"an alias equal to the new name", "SELECT * FROM (SELECT a FROM t) AS cte_1", "a FROM",
           "Extract to CTE 'cte_1'", "WITH cte_1 AS (SELECT a FROM t)\nSELECT * FROM cte_1"},
          {"a joined derived table", "SELECT * FROM u JOIN (SELECT b FROM t) j ON u.b = j.b",
           "b FROM", "Extract to CTE 'cte_1'",
           "WITH cte_1 AS (SELECT b FROM t)\nSELECT * FROM u JOIN cte_1 j ON u.b = j.b"},
          {"non-ASCII text before it",
           "-- \xC3\xA9t\xC3\xA9\nSELECT '\xC3\xBC' AS u, s.a FROM (SELECT a FROM t) s", "a FROM t",
           "Extract to CTE 'cte_1'",
           "-- \xC3\xA9t\xC3\xA9\nWITH cte_1 AS (SELECT a FROM t)\nSELECT '\xC3\xBC' AS u, s.a "
           "FROM cte_1 s"},
          {"the outer derived table around a nested one",
           "SELECT * FROM (SELECT (SELECT 1) AS x FROM t) s", "x FROM", "Extract to CTE 'cte_1'",
           "WITH cte_1 AS (SELECT (SELECT 1) AS x FROM t)\nSELECT * FROM cte_1 s"},
          {"a scalar subquery inside a derived table: the body would not be the table's",
           "SELECT * FROM (SELECT (SELECT 1) AS x FROM t) s", "1)", std::nullopt, ""},
          {"a CTE body is no derived table", "WITH c AS (SELECT 1) SELECT * FROM c", "1)",
           std::nullopt, ""},
          {"a subquery in WHERE", "SELECT * FROM t WHERE a IN (SELECT a FROM u)", "a FROM u",
           std::nullopt, ""},
          {"outside every subquery", "SELECT * FROM (SELECT a FROM t) s", "* FROM", std::nullopt,
           ""},
          {"a LATERAL derived table reads the tables before it, which a CTE cannot see",
           "SELECT c.id, l.x FROM c CROSS JOIN LATERAL (SELECT o.x FROM o WHERE o.id = c.id) l",
           "o.x FROM", std::nullopt, ""},
          {"a metadata block above the query",
           "---\nname: m\n---\nSELECT * FROM (SELECT a FROM t) s", "a FROM",
           "Extract to CTE 'cte_1'",
           "---\nname: m\n---\nWITH cte_1 AS (SELECT a FROM t)\nSELECT * FROM cte_1 s"},
      },
      extract_cte_at);
}

// A CTE read exactly once by the main query becomes a derived table aliased with the reader's
// spelling, and an unread one is removed with its comma; two reads, reads only from another CTE or
// through a function argument, and declared column lists get no action.
TEST(InlineCte, OneReferenceIsInlinedAndUnreadCtesRemoved) {
  check(
      {
          {"the only CTE, read once", "WITH a AS (SELECT 1) SELECT * FROM a WHERE true", "a AS",
           "Inline CTE 'a'", "SELECT * FROM (SELECT 1) a WHERE true"},
          {"the reference's alias is kept", "WITH a AS (SELECT 1) SELECT x.* FROM a AS x", "a AS",
           "Inline CTE 'a'", "SELECT x.* FROM (SELECT 1) x"},
          {"a first CTE nobody reads: its comma and the space up to the next go",
           "WITH a AS (SELECT 1), b AS (SELECT 2) SELECT * FROM b", "a AS", "Remove unused CTE 'a'",
           "WITH b AS (SELECT 2) SELECT * FROM b"},
          {"the last CTE, from the comma before it",
           "WITH a AS (SELECT 1),\n  b AS (SELECT 2)\nSELECT * FROM a", "b AS",
           "Remove unused CTE 'b'", "WITH a AS (SELECT 1)\nSELECT * FROM a"},
          {"a middle CTE read by a join",
           "WITH a AS (SELECT 1 AS k), b AS (SELECT 2 AS k), c AS (SELECT 3 AS k)\nSELECT * "
           "FROM a JOIN b ON a.k = b.k",
           "b AS", "Inline CTE 'b'",
           "WITH a AS (SELECT 1 AS k), c AS (SELECT 3 AS k)\nSELECT * FROM a JOIN (SELECT 2 AS "
           "k) b ON a.k = b.k"},
          {"read twice", "WITH a AS (SELECT 1) SELECT * FROM a JOIN a AS b ON TRUE", "a AS",
           std::nullopt, ""},
          {"read by another CTE only: removing it would break that one",
           "WITH a AS (SELECT 1), b AS (SELECT * FROM a) SELECT * FROM b", "a AS", std::nullopt,
           ""},
          {"read by the main query and a subquery",
           "WITH a AS (SELECT 1 AS k) SELECT * FROM a WHERE k IN (SELECT k FROM a)", "a AS",
           std::nullopt, ""},
          {"read through a table function's argument: it stays",
           "WITH w AS (SELECT 1 AS id) SELECT k.id FROM quilm.functions.keep(w) k", "w AS",
           std::nullopt, ""},
          {"read through an argument and by the query",
           "WITH w AS (SELECT 1 AS id) SELECT k.id FROM quilm.functions.keep(w) k JOIN w ON TRUE",
           "w AS", std::nullopt, ""},
          // An unquoted name reads the CTE in any case: the reader keeps its spelling.
          {"names differ in case", "WITH a AS (SELECT 1) SELECT * FROM A", "a AS",
           "Inline CTE 'a'", "SELECT * FROM (SELECT 1) A"},
          {"read through a qualifier in another case",
           "WITH W AS (SELECT 1 AS a_id)\nSELECT w.a_id FROM w", "W AS", "Inline CTE 'W'",
           "SELECT w.a_id FROM (SELECT 1 AS a_id) w"},
          {"read twice, in two cases", "WITH W AS (SELECT 1) SELECT * FROM w JOIN W AS x ON TRUE",
           "W AS", std::nullopt, ""},
          {"declared column names would be lost", "WITH a (x) AS (SELECT 1) SELECT x FROM a",
           "a (x)", std::nullopt, ""},
          {"outside every CTE", "WITH a AS (SELECT 1) SELECT * FROM a", "* FROM", std::nullopt, ""},
          {"non-ASCII before the CTE",
           "WITH \xC3\xA9 AS (SELECT 1), a AS (SELECT '\xC3\xBC') SELECT * FROM \xC3\xA9", "a AS",
           "Remove unused CTE 'a'", "WITH \xC3\xA9 AS (SELECT 1) SELECT * FROM \xC3\xA9"},
          {"only definitions", "quilm.define f(x INTEGER) -> INTEGER AS x + 1;", "x +",
           std::nullopt, ""},
      },
      inline_cte_at);
}

}  // namespace
}  // namespace quilm::features
