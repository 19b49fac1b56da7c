// The function-definition sub-checks of a file, in their order within the file's diagnostics.
#include <gtest/gtest.h>

#include "base/positions.hpp"

#include <string>
#include <vector>

#include "checks/checks.hpp"
#include "typing/tests/diagnostic_print.hpp"
#include "db/tests/test_project.hpp"

namespace quilm::checks {

using namespace db;
using namespace typing;
namespace {

using db::test_support::TestProject;

// Its bytes counted as lines and characters of `text`.
std::string rendered(const Diagnostic& d, std::string_view text) {
  // Converts the byte range into line and character positions on the file's own text, so the
  // expectations can be written as "line:char".
  const LineColRange range = span_to_line_cols(text, d.range.start, d.range.end);
  // Renders as "E|W code message @l:c-l:c", which makes the severity, code, message and range
  // comparable in a single string.
  return std::string(d.severity == Severity::Warning ? "W " : "E ") +
         std::string(*diagnostic_code_name(d.code)) + " " + d.message + " @" +
         std::to_string(range.start.line) + ":" + std::to_string(range.start.character) + "-" +
         std::to_string(range.end.line) + ":" + std::to_string(range.end.character);
}

// The file's diagnostics, rendered in the order check_file_diagnostics returns them.
std::vector<std::string> file_diagnostics(TestProject& project, SourceFile file) {
  std::vector<std::string> out;
  for (const Diagnostic& d : check_file_diagnostics(project.db(), file, project.workspace())) {
    out.push_back(rendered(d, *project.db().text(file)));
  }
  return out;
}

TEST(DefinitionSubchecks, EveryStepInItsPlace) {
  TestProject project;
  // Lines: 0 f, 1 g, 2 h, 3 r, 4-9 frontmatter, 10 k, 11-13 frontmatter, 14 st, 15-17 broken
  // frontmatter, 18 e, 19 c1, 20 c2, 21 r again.
  const SourceFile file = project.file(
      "src/functions/all.sql",
      "quilm.define f(a: Expr<NOPE>, b: AggExpr<INTEGER>, c: OrderSpec<x>, d: SelectItems<Agg) "
      "-> Expr<BAD> AS (1)\n"
      "quilm.define g(t: TableExpr, p: Expr<BOOLEAN, zz>, q: SelectItems<Scalar, t>) AS (WITH a "
      "AS (SELECT * FROM a) SELECT * FROM t WHERE p)\n"
      "quilm.define h(a: Expr<DATE>, b: Expr<DATE>) -> Expr<DATE> AS (a + b)\n"
      "quilm.define r(a: Expr<VARCHAR>) -> Expr<INTEGER> AS (a)\n"
      "---\nbackends: [duckdb]\nTags: [x]\nprovenance:\n  y: [x]\n---\n"
      "quilm.define k(x) AS (spark.f(x))\n"
      "---\nbackends: [mysql, duckdb]\n---\nquilm.define st(x) AS (quilm.as_struct(x))\n"
      "---\n: : :\n---\nquilm.extern e(s: SelectItems<Agg>, o: OrderSpec<x>) -> Expr<INTEGER>\n"
      "quilm.define c1() AS (quilm.functions.c2() + 'x' * 2)\n"
      "quilm.define c2() AS (quilm.functions.c1())\n"
      "quilm.define r(a) AS (a)\n");
  // The duplicate message names the file of the first definition, which here is the same file.
  const std::string path = (project.root() / "src/functions/all.sql").string();
  // Parse errors come first. In f, "quilm.define f(" is 15 characters, "a: Expr<NOPE>, b:
  // AggExpr<INTEGER>, c: " brings the column to 54, and "OrderSpec" ends at 63.
  const std::string sort_error =
      "E parse-error Unknown type sort `OrderSpec` \u2014 expected one of Expr, AggExpr, "
      "WindowExpr, TableExpr, SelectItems";
  // Reported over the whole "OrderSpec<x>" (54-66), not just the sort name.
  const std::string order_spec =
      "unsupported type sort `OrderSpec` in `OrderSpec<x>` (only `Expr<T>` is supported in Step "
      "1)";
  const std::string extern_fragment =
      "` uses a fragment-sort type; fragment sorts (`SelectItems`, `OrderSpec`) require PASSING "
      "clauses which `quilm.extern` does not support (\u00a716 #18)";
  const std::string cycle =
      " participates in a cyclic call graph; transparent expansion is suppressed for this "
      "function and every other function on the cycle";
  // The expected order follows the numbered steps in the comments below, not the order of the
  // lines. Findings that belong to a whole definition, such as frontmatter and backends, sit on
  // the function's name at character 13, just after "quilm.define ". The body of c1 multiplies 'x'
  // by 2, yet it yields no body-type error because c1 is on a call cycle.
  EXPECT_EQ(
      file_diagnostics(project, file),
      (std::vector<std::string>{
          sort_error + " @0:54-0:63",
          sort_error + " @18:39-18:48",
          // 1. duplicates; 2. type references (fragment sorts exempt)
          "E duplicate-function-definition Function `r` is already defined in " + path +
              " @21:13-21:14",
          "E invalid-function-type-ref Invalid type for parameter `a`: unknown type `NOPE` in "
          "`Expr<NOPE>` @0:18-0:28",
          "E invalid-function-type-ref Invalid type for parameter `c`: " + order_spec +
              " @0:54-0:66",
          "E invalid-function-type-ref Invalid return type for function `f`: unknown type `BAD` "
          "in `Expr<BAD>` @0:91-0:100",
          "E invalid-function-type-ref Invalid type for parameter `o`: " + order_spec +
              " @18:39-18:51",
          // 3. contexts; 4. CTE cycles of query bodies; 5. context annotations
          "E unknown-context Context `zz` in parameter `p` does not name a parameter or CTE in "
          "`g` @1:32-1:49",
          "E cte-cycle CTE `a` forms a cyclic reference (directly or transitively) @1:87-1:88",
          "E context-mismatch Context annotation `zz` for parameter `p` does not match the "
          "inferred splice context `t` in `g` @1:32-1:49",
          // 6. expression bodies (not those on a call cycle) and return types
          "E function-body-type-mismatch Cannot apply `+` to `DATE` and `DATE` in function body "
          "@2:63-2:68",
          "E return-type-mismatch Return type mismatch: declared `-> Expr<INTEGER>` but body "
          "evaluates to `VARCHAR` @3:54-3:55",
          // A repeated definition is checked against the first signature of its name.
          "E return-type-mismatch Return type mismatch: declared `-> Expr<INTEGER>` but body "
          "evaluates to `VARCHAR` @21:22-21:23",
          // 8. backends; 9. frontmatter; 10. provenance without the unstable flag
          "E backends-widening-not-allowed Function `k`: declared backends [duckdb] widen the "
          "body's inferred backends [spark] @10:13-10:14",
          "W frontmatter-parse-error frontmatter: ignoring unknown key `Tags` @10:13-10:14",
          "E frontmatter-parse-error frontmatter: failed to parse YAML: did not find expected "
          "key at line 1 column 1, while parsing a block mapping @18:13-18:14",
          "E unstable-schema-required function `k` declares `provenance:` in its frontmatter but "
          "the workspace does not have `unstable_schema: true` in quilm.yml; set "
          "`unstable_schema: true` to enable this unstable feature @10:13-10:14",
          // 12. fragment parameters of externs; 14. quilm.as_struct; 15. call cycles
          "E extern-fragment-param-unsupported parameter `s` of `quilm.extern e" + extern_fragment +
              " @18:18-18:34",
          "E extern-fragment-param-unsupported parameter `o` of `quilm.extern e" + extern_fragment +
              " @18:39-18:51",
          "E as-struct-unsupported-backend quilm.as_struct() is not supported on backend `mysql` "
          "which does not have struct-literal capability @14:23-14:41",
          "E function-call-cycle function `c1`" + cycle + " @19:13-19:15",
          "E function-call-cycle function `c2`" + cycle + " @20:13-20:15",
      }));
}

TEST(DefinitionSubchecks, EdgesOfContextsBackendsAndStructs) {
  struct Case {
    std::string text;
    // Only the codes are compared. For widening, the head of the message is appended so that a
    // malformed backends line can be told apart from a real widening.
    std::vector<std::string> codes;  // of the file's diagnostics, in order (code 24 with the
                                     // head of its message)
  };
  const std::vector<Case> cases = {
      // A context naming a CTE of the body's top-level WITH passes, one of a nested WITH does not.
      {"quilm.define f(s: SelectItems<Scalar, k>) AS (WITH k AS (SELECT 1 AS one) SELECT s FROM "
       "k)",
       {}},
      {"quilm.define f(s: SelectItems<Scalar, k>) AS (SELECT s FROM (WITH k AS (SELECT 1 AS "
       "one) SELECT * FROM k) q)",
       {"unknown-context"}},
      {"quilm.extern e(a: Expr<INTEGER>, b: Expr<INTEGER, a>) -> Expr<INTEGER>", {}},
      {"quilm.extern e(a: Expr<INTEGER>, b: Expr<INTEGER, zz>) -> Expr<INTEGER>",
       {"unknown-context"}},
      // A malformed backends line is reported alone, never as a widening.
      {"---\nbackends: [spark\n---\nquilm.define k(x) AS (duckdb.f(x))",
       {"backends-widening-not-allowed Invalid frontmatter", "frontmatter-parse-error"}},
      {"---\nbackends: [postgres, spark]\n---\nquilm.define s(x) AS (quilm.as_struct(x))", {}},
      {"---\nbackends: [postgres, spark]\n---\nquilm.extern s(x: Expr<INTEGER>) -> "
       "Expr<INTEGER>",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh project for each case; every text is written to the same path.
    TestProject project;
    const SourceFile file = project.file("src/functions/f.sql", c.text);
    std::vector<std::string> codes;
    for (const Diagnostic& d : check_file_diagnostics(project.db(), file, project.workspace())) {
      std::string code(*diagnostic_code_name(d.code));
      if (d.code == DiagnosticCode::BackendsWideningNotAllowed) {
        // Keeps the message up to " for ". If " for " is absent, find returns npos and substr
        // keeps the whole message.
        code += " " + d.message.substr(0, d.message.find(" for "));
      }
      codes.push_back(code);
    }
    EXPECT_EQ(codes, c.codes);
  }
}

// Ranges in a file with a doc block and characters of two and four bytes before each finding,
// counted in characters on the lines as written: body identifiers, return types, CTE cycles and a
// called body's finding at the call.
TEST(DefinitionSubchecks, RangesAfterDocBlocksAndWideCharacters) {
  TestProject project;
  const SourceFile file = project.file(
      "src/functions/wide.sql",
      "---\n# caf\u00e9 \U0001F600\n---\n"
      "quilm.define f(x) AS (/* \u00e9\U0001F600 */ x + nosuch)\n"
      "quilm.define r(a: Expr<VARCHAR>) -> Expr<INTEGER> AS (/* \u00e9\U0001F600 */ a)\n"
      "quilm.define g(y) AS (/* \u00e9\U0001F600 */ quilm.functions.f(y))\n"
      "quilm.define t(s: TableExpr) -> TableExpr AS (/* \u00e9\U0001F600 */ WITH a AS (SELECT * "
      "FROM a) SELECT * FROM s)\n");
  const std::string unknown =
      "E unknown-identifier Unknown identifier `nosuch` \u2014 not a parameter or in any "
      "enclosing scope";
  EXPECT_EQ(
      file_diagnostics(project, file),
      (std::vector<std::string>{
          "E cte-cycle CTE `a` forms a cyclic reference (directly or transitively) @6:60-6:61",
          unknown + " @3:35-3:41",
          "E return-type-mismatch Return type mismatch: declared `-> Expr<INTEGER>` but "
          "body evaluates to `VARCHAR` @4:63-4:64",
          unknown + " @5:31-5:48",
      }));
}

TEST(DefinitionSubchecks, ReturnTypesOfBodiesThatCallFunctions) {
  TestProject project;
  // net is declared to return DOUBLE, and callers take their body type from that.
  project.file("src/functions/a.sql",
               "quilm.define net(x: Expr<Numeric>) -> Expr<DOUBLE> AS (x * 0.5)");
  const SourceFile file = project.file(
      "src/functions/b.sql",
      "quilm.define twice(x: Expr<Numeric>) -> Expr<DOUBLE> AS (quilm.functions.net(x) * 2)\n"
      "quilm.define label(x: Expr<Numeric>) -> Expr<INTEGER> AS (quilm.functions.net(x) * 2)");
  // twice matches its declared DOUBLE. label's body "quilm.functions.net(x) * 2" starts at
  // character 58, after the 13 + 45 characters of its head, and ends at 84.
  EXPECT_EQ(file_diagnostics(project, file),
            (std::vector<std::string>{
                "E return-type-mismatch Return type mismatch: declared `-> Expr<INTEGER>` but "
                "body evaluates to `DOUBLE` @1:58-1:84",
            }));
}

TEST(DefinitionSubchecks, UnstableSchemaValidatesProvenanceInstead) {
  // The default test config with unstable_schema enabled, so provenance is validated instead of
  // being rejected.
  TestProject project("", {}, std::string(db::test_support::kConfig) + "unstable_schema: true\n");
  const SourceFile file = project.file(
      "src/functions/p.sql",
      "---\nprovenance:\n  total: [amount]\njoins:\n  - {table: c, on: x, cardinality: one}\n---\n"
      "quilm.define p(t: TableExpr) AS (SELECT amount + fee AS total FROM t JOIN c ON true)");
  EXPECT_EQ(file_diagnostics(project, file),
            (std::vector<std::string>{
                "E provenance-mismatch provenance for `total` does not declare source column "
                "`fee` but the body reads it @6:13-6:14",
                "W declared-cardinality-unverifiable declared cardinality `one` for join on `c` "
                "cannot be verified statically (\u00a720E soundness caveat \u2014 this is trusted, "
                "not checked against data) @6:13-6:14",
            }));
}

TEST(DefinitionSubchecks, ActiveBackendsOfTheProjectWhenNoneAreDeclared) {
  // Without a backends declaration, the active backends come from the project's targets, here
  // mysql only.
  TestProject project("", {},
                      "name: shop\npaths: [src]\ntargets:\n  dev: {type: mysql, schema: main}\n");
  const SourceFile file =
      project.file("src/functions/s.sql", "quilm.define s(x) AS (quilm.as_struct(x))");
  const auto found = file_diagnostics(project, file);
  // Asserted first so that found[0] below is in range.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(found[0].starts_with("E as-struct-unsupported-backend")) << found[0];
}

}  // namespace
}  // namespace quilm::checks
