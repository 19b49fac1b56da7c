// The walk over a statement's column references (order, expected types, what it leaves alone, its
// cost on long and deep expressions) and the undeclared-column check with its messages.
#include "typing/column_refs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "typing/tests/typing_test_util.hpp"

namespace quilm::typing {
namespace {

using namespace typing_test;

// "qualifier.name:TYPE" per visited reference ("-" for no expected type).
std::vector<std::string> visits(const parser::SelectStmt& statement, const TypeContext& scope) {
  std::vector<std::string> out;
  visit_select_column_refs(
      statement, scope,
      [&](const parser::ColumnRef& ref, const std::optional<ExprType>& expected, parser::TextSpan) {
        std::string text = ref.qualifier ? *ref.qualifier + "." + ref.name : ref.name;
        out.push_back(text + ":" + (expected ? expected->ty.to_sql_string() : "-"));
      });
  return out;
}

TEST(VisitSelectColumnRefs, ClauseOrderAndExpectedTypes) {
  struct Case {
    std::string query;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"SELECT a, o.b FROM t o WHERE c > 1 GROUP BY d, e HAVING f = 2 QUALIFY h ORDER BY g",
       {"a:-", "o.b:-", "c:SMALLINT", "d:-", "e:-", "f:SMALLINT", "g:-", "h:-"}},
      // JOIN conditions after WHERE; USING lists are not visited.
      {"SELECT 1 FROM t JOIN u ON t.i = 'x' JOIN v USING (k) WHERE w", {"w:-", "t.i:TEXT"}},
      // The other operand's type, whichever side the column stands on; none between columns.
      {"SELECT o.s = 'open', 'open' = o.s, o.i = o.n, o.d + 1.5, 1 - i",
       {"o.s:TEXT", "o.s:TEXT", "o.i:-", "o.n:-", "o.d:DECIMAL(2,1)", "i:SMALLINT"}},
      // An operand's type comes from its own typing, chains included.
      {"SELECT ((n + d) * 2) = i, i = ((n + d) * 2)",
       {"n:-", "d:-", "i:DECIMAL(12,2)", "i:DECIMAL(12,2)", "n:-", "d:-"}},
      // An operator operand is no EXPRESSION node of its own: no expectation across it.
      {"SELECT n * 2 = i", {"n:SMALLINT", "i:-"}},
      // SUM and AVG expect DOUBLE of every argument; other calls nothing; FILTER none.
      {"SELECT SUM(a), avg(b) FILTER (WHERE c), count(d), my_udf(e)",
       {"a:DOUBLE", "b:DOUBLE", "c:-", "d:-", "e:-"}},
      // A CAST's operand expects nothing, whatever the CAST's position expects.
      {"SELECT SUM(CAST(a AS INTEGER)), avg(b::DOUBLE), n = CAST(c AS INTEGER)",
       {"a:-", "b:-", "n:-", "c:-"}},
      // CASE parts carry no expectation, even where the CASE has one.
      {"SELECT 1 = CASE x WHEN y THEN z ELSE w END", {"x:-", "y:-", "z:-", "w:-"}},
      // Subqueries, EXISTS and window specifications belong to other scopes; the operands beside
      // them, a call or a CASE in the same operator are visited.
      {"SELECT (SELECT a FROM u), rank() OVER (PARTITION BY p ORDER BY q), b "
       "WHERE EXISTS (SELECT c FROM u) AND d IN (SELECT e FROM u)",
       {"b:-", "d:-"}},
      {"SELECT c > (SELECT 1), d = coalesce(e, 0), f - lag(g) OVER (ORDER BY h), "
       "k = CASE WHEN l THEN 1 END",
       {"c:-", "d:-", "e:-", "f:-", "g:-", "k:-", "l:-"}},
      // The current date and time are values, no columns.
      {"SELECT current_date, CURRENT_TIMESTAMP - ts, coalesce(dt, current_date), localtime, "
       "LocalTimestamp, current_time",
       {"ts:TIMESTAMP", "dt:-"}},
      // TRUE, FALSE and NULL are literals, no columns; a qualified name is a column.
      {"SELECT *, t.*, true, 1", {}},
      {"SELECT FALSE, NULL, x = TRUE, t.true", {"x:BOOLEAN", "t.true:-"}},
  };
  const TypeContext scope = columns_of_t();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(visits(parse_select(c.query), scope), c.expected);
  }
}

TEST(VisitSelectColumnRefs, LongChainsAndDeepNestingCostLinearWorkAndNoStack) {
  const TypeContext scope = columns_of_t();
  // A parsed chain as long as one likes; each level asks for the type of the rest.
  std::string chain = "SELECT (i";
  for (int k = 0; k < 100'000; ++k) chain += " + i";
  chain += ") = n";
  EXPECT_EQ(visits(parse_select(chain), scope).size(), 100'002u);

  // 100,000 nestings the parser would refuse: NOT (NOT (... x)).
  using K = parser::SyntaxKind;
  const parser::SelectStmt nested = nested_select(
      100'000,
      [](TreeWriter& w) { w.open(K::EXPRESSION).open(K::BINARY_EXPR).token(K::NOT_KW, "NOT "); },
      [](TreeWriter& w) { w.open(K::EXPRESSION).token(K::IDENT, "x").close(); },
      [](TreeWriter& w) { w.close().close(); });
  EXPECT_EQ(visits(nested, scope), (std::vector<std::string>{"x:-"}));
  EXPECT_EQ(undeclared_columns(nested, scope).size(), 1u);
}

TEST(UndeclaredColumns, MessagesByWhatTheQualifierNames) {
  TypeContext scope = columns_of_t();
  scope.add_model_column("orders", "id", nullable("INTEGER"));
  scope.add_alias("ord", "orders");
  scope.add_cte_column("w", "k", nullable("INTEGER"));
  scope.add_source_column("shop", "users", "uid", nullable("INTEGER"));
  scope.add_source_relation("users");
  scope.add_source_column("shop", "unread", "un", nullable("INTEGER"));  // no FROM item names it
  scope.add_subquery_columns("q", {{"k", nullable("INTEGER")}});
  // A seed under its path's key; a CTE named like a source table, whose star left it a column
  // of its own only, and the model it reads.
  scope.add_seed_columns("quilm/seeds/countries", std::make_shared<const ColumnItems>(
                                                      ColumnItems{{"code", nullable("TEXT")}}));
  scope.add_alias("c", "quilm/seeds/countries");
  scope.add_source_column("shop", "customers", "cid", nullable("INTEGER"));
  scope.add_cte_column("customers", "col1", nullable("UNKNOWN"));
  scope.add_model_column("quilm/models/stg_customers", "customer_id", nullable("INTEGER"));
  struct Case {
    std::string query;
    // "message | column | qualifier" per finding
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"SELECT ord.nosuch", {"Column 'nosuch' not found in model 'orders' | nosuch | ord"}},
      {"SELECT w.nosuch", {"Column 'nosuch' not found in CTE 'w' | nosuch | w"}},
      {"SELECT users.nosuch", {"Column 'nosuch' not found in source 'users' | nosuch | users"}},
      {"SELECT q.nosuch", {"Column 'nosuch' not found in subquery 'q' | nosuch | q"}},
      {"SELECT c.nosuch", {"Column 'nosuch' not found in seed 'countries' | nosuch | c"}},
      {"SELECT customers.customer_id",
       {"Column 'customer_id' not found in CTE 'customers' | customer_id | customers"}},
      {"SELECT customers.nosuch",
       {"Column 'nosuch' not found in CTE 'customers' | nosuch | customers"}},
      {"SELECT x.y", {"Column 'x.y' not found | y | x"}},
      {"SELECT zz", {"Column 'zz' not found in any source, model, or CTE | zz | "}},
      // A relation without the column, while another relation has it: only the named relation
      // counts, and a qualifier naming no relation names nothing.
      {"SELECT ord.k", {"Column 'k' not found in model 'orders' | k | ord"}},
      {"SELECT users.id", {"Column 'id' not found in source 'users' | id | users"}},
      {"SELECT ord.uid", {"Column 'uid' not found in model 'orders' | uid | ord"}},
      {"SELECT elsewhere.k", {"Column 'elsewhere.k' not found | k | elsewhere"}},
      {"SELECT w.uid, q.uid",
       {"Column 'uid' not found in CTE 'w' | uid | w",
        "Column 'uid' not found in subquery 'q' | uid | q"}},
      // A source table no FROM item names is no relation of the query.
      {"SELECT un, unread.un",
       {"Column 'un' not found in any source, model, or CTE | un | ",
        "Column 'unread.un' not found | un | unread"}},
      {"SELECT SUM(i) AS Total ORDER BY TOTAL", {}},
      {"SELECT i AS total WHERE total > 1", {}},  // any clause may name an output alias
      {"SELECT 1 AS k WHERE b = TRUE AND s IS NULL AND False", {}},
      {"SELECT o", {}},  // a relation alias used as a value
      {"SELECT current_date, CURRENT_TIMESTAMP - ts, date_trunc('month', localtimestamp) "
       "WHERE dt < current_date AND current_time > localtime",
       {}},
      // Beside a subquery, a call or a window call in the same operator.
      {"SELECT 1 WHERE nosuch1 > (SELECT 1) AND nosuch2 = coalesce(i, 0) "
       "AND nosuch3 - lag(i) OVER (ORDER BY n) > 0",
       {"Column 'nosuch1' not found in any source, model, or CTE | nosuch1 | ",
        "Column 'nosuch2' not found in any source, model, or CTE | nosuch2 | ",
        "Column 'nosuch3' not found in any source, model, or CTE | nosuch3 | "}},
      {"SELECT a FROM t WHERE EXISTS (SELECT nosuch)",
       {"Column 'a' not found in any source, model, or CTE | a | "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    std::vector<std::string> found;
    for (const UndeclaredColumnRef& u : undeclared_columns(parse_select(c.query), scope)) {
      found.push_back(u.message + " | " + u.column + " | " + u.qualifier.value_or(""));
    }
    EXPECT_EQ(found, c.expected);
  }

  TypeContext opaque = scope;
  opaque.add_opaque_relation("fn");
  const auto beside_opaque = undeclared_columns(parse_select("SELECT zz, fn.zz, x.y"), opaque);
  ASSERT_EQ(beside_opaque.size(), 1u);
  EXPECT_EQ(beside_opaque[0].message, "Column 'x.y' not found");
}

TEST(UndeclaredColumns, SpansOfTheReferences) {
  const std::string query = "SELECT i,\n  o.nosuch + 1 AS k";
  const auto found = undeclared_columns(parse_select(query), columns_of_t());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(query.substr(found[0].span.start, found[0].span.len()), "o.nosuch");
}

}  // namespace
}  // namespace quilm::typing
