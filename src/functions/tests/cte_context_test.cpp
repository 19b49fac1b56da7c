/*
 * Tests query_body_context, which turns a query body's WITH clause and an enclosing scope into a
 * TypeContext and a list of diagnostics. Each CTE is typed after the CTEs it reads, and a
 * reference cycle is reported as a CteCycle diagnostic. A star is expanded through the relation it
 * reads. A CTE whose columns cannot be known is marked opaque rather than given columns.
 */
#include "functions/cte_context.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "typing/tests/diagnostic_print.hpp"
#include "typing/tests/typing_test_util.hpp"

namespace quilm::functions {

using namespace typing;
namespace {

using typing_test::nullable;
using typing_test::parse_select;

// Every diagnostic must be a CteCycle, and its CTE name is the text between the first two
// backquotes of its message. For example, "CTE `k` forms a cyclic reference" gives "k".
std::vector<std::string> cycle_names(const std::vector<Diagnostic>& diagnostics) {
  std::vector<std::string> names;
  for (const Diagnostic& d : diagnostics) {
    EXPECT_EQ(d.code, DiagnosticCode::CteCycle);
    const auto open = d.message.find('`');
    names.push_back(d.message.substr(open + 1, d.message.find('`', open + 1) - open - 1));
  }
  return names;
}

// Each row lists the CTE names of the cycle reports, in order. A CTE may read one defined after it
// without any report. A cycle is named by the CTE where it is found: `a` for both the a–b loop and
// the self-reference.
TEST(QueryBodyContext, CyclesAmongTheCtes) {
  struct Case {
    std::string sql;
    std::vector<std::string> reported;
  };
  const std::vector<Case> cases = {
      {"SELECT 1", {}},
      {"WITH a AS (SELECT * FROM b), b AS (SELECT 1 AS x) SELECT * FROM a", {}},
      {"WITH a AS (SELECT * FROM b), b AS (SELECT * FROM a) SELECT 1", {"a"}},
      {"WITH a AS (SELECT * FROM a) SELECT 1", {"a"}},
      // A CTE read from a nested subquery is a dependency; a model path is none.
      {"WITH a AS (SELECT * FROM (SELECT * FROM b) s), b AS (SELECT * FROM a) SELECT 1", {"a"}},
      {"WITH a AS (SELECT * FROM quilm.models.a) SELECT 1", {}},
      // Two cycles through a: each meets a again.
      {"WITH a AS (SELECT * FROM b JOIN c ON true), b AS (SELECT * FROM a), "
       "c AS (SELECT * FROM a) SELECT 1",
       {"a", "a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(
        cycle_names(query_body_context(parse_select(c.sql), TypeContext()).diagnostics),
        c.reported);
  }
}

// Here `a` reads `b`, which is written after it. `b`'s column list renames its unnamed literal to
// `x`, typed TEXT, and `a` renames `x` to `y`. `c` reads an unknown `d`, yet its name still
// resolves as a relation.
TEST(QueryBodyContext, CtesTypedAfterWhatTheyRead) {
  const std::string sql =
      "WITH a AS (SELECT x AS y FROM b), b (x) AS (SELECT 'v'), c AS (SELECT * FROM d) "
      "SELECT * FROM a";
  TypeContext enclosing;
  enclosing.add_local_column("p", nullable("VARCHAR"));
  const QueryBodyContext body = query_body_context(parse_select(sql), enclosing);
  EXPECT_TRUE(body.diagnostics.empty());
  EXPECT_EQ(body.context.lookup_column("a", "y")->ty, typing_test::sql("TEXT"));
  EXPECT_EQ(body.context.lookup_column("b", "x")->ty, typing_test::sql("TEXT"));
  EXPECT_EQ(*body.context.alias_target("c"), "c");
  EXPECT_TRUE(body.context.locals().contains("p"));  // the enclosing scope is kept
  // b completes first, so a's columns come after b's.
  EXPECT_EQ(body.context.cte_names(), (std::vector<std::string_view>{"b", "a", "c"}));
}

// A star in a CTE stands for the columns of the relation it reads (renamed by the CTE's column
// list); one that cannot be expanded leaves the CTE's columns unknown, never one made-up column.
TEST(QueryBodyContext, StarsInCtesStandForTheColumnsTheyRead) {
  // `s` takes t's columns as they are. `r`'s column list renames only the first, so `id` becomes
  // `key` and `name` keeps its name. `u` adds `one` after the expanded star. `j`'s star reads two
  // relations, so it has no columns and is opaque. `w` reads `j` and becomes opaque as well.
  const std::string sql =
      "WITH s AS (SELECT * FROM t), r (key) AS (SELECT x.* FROM t AS x), "
      "u AS (SELECT *, 1 AS one FROM s), j AS (SELECT * FROM t JOIN s ON true), "
      "w AS (SELECT * FROM j) SELECT 1";
  TypeContext enclosing;
  enclosing.add_relation("t", {{"id", nullable("INTEGER")}, {"name", nullable("VARCHAR")}});
  const QueryBodyContext body = query_body_context(parse_select(sql), enclosing);
  const auto names = [&](std::string_view cte) {
    std::vector<std::string> out;
    for (const ScopeColumn& column : body.context.relation_columns(cte))
      out.push_back(std::string(column.name) + " " + column.type->ty.to_sql_string());
    return out;
  };
  EXPECT_EQ(names("s"), (std::vector<std::string>{"id INTEGER", "name VARCHAR"}));
  EXPECT_EQ(names("r"), (std::vector<std::string>{"key INTEGER", "name VARCHAR"}));
  EXPECT_EQ(names("u"), (std::vector<std::string>{"id INTEGER", "name VARCHAR", "one SMALLINT"}));
  EXPECT_EQ(names("j"), std::vector<std::string>{});
  EXPECT_TRUE(body.context.opaque_relations().contains("j"));
  EXPECT_TRUE(body.context.opaque_relations().contains("w"));
  EXPECT_FALSE(body.context.opaque_relations().contains("s"));
}

// `f` reads a function call and `h` is one, and neither has known columns. With three CTEs in all,
// the expected size of three takes in `h` beside `f` and `k`.
TEST(QueryBodyContext, CtesOfFunctionCallsAreOpaqueAndTheCycleIsAtTheName) {
  const std::string sql =
      "WITH\n  f AS (SELECT * FROM quilm.functions.g(1)),\n  h AS (quilm.functions.g(2)),\n"
      "  k AS (SELECT * FROM k)\nSELECT 1";
  const QueryBodyContext body = query_body_context(parse_select(sql), TypeContext());
  // k's star reads k itself, not typed yet: its columns are unknown too.
  EXPECT_EQ(body.context.opaque_relations().size(), 3u);
  EXPECT_TRUE(body.context.opaque_relations().contains("f"));
  EXPECT_TRUE(body.context.opaque_relations().contains("k"));
  ASSERT_EQ(body.diagnostics.size(), 1u);
  // The cycle's range is the name in `k AS`, the first place `k AS` occurs, not the `k` its body
  // reads. The offset counts bytes across the newlines in `sql`.
  const auto k = static_cast<std::uint32_t>(sql.find("k AS"));
  EXPECT_EQ(
      body.diagnostics[0],
      (Diagnostic{"CTE `k` forms a cyclic reference (directly or transitively)", std::nullopt,
                  DiagnosticRange(k, k + 1), Severity::Error, DiagnosticCode::CteCycle}));
}

}  // namespace
}  // namespace quilm::functions
