// Declared provenance and joins of a definition against the SELECT of its body.
#include "functions/provenance_validator.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "typing/tests/diagnostic_print.hpp"
#include "db/tests/test_project.hpp"

namespace quilm::functions {

using namespace db;
using namespace typing;
namespace {

using db::test_support::TestProject;

// Writes `doc` as the file's frontmatter and prints each diagnostic as "W " or "E " and its
// message, keeping their order.
std::vector<std::string> validated(const std::string& doc, const std::string& definition) {
  TestProject project;
  const SourceFile file = project.file("src/functions/f.sql", "---\n" + doc + "---\n" + definition);
  std::vector<std::string> out;
  for (const Diagnostic& d : validate_function_provenance(project.db(), file)) {
    out.push_back(std::string(d.severity == Severity::Warning ? "W " : "E ") + d.message);
  }
  return out;
}

TEST(ValidateFunctionProvenance, ProvenanceAndJoinsAgainstTheBody) {
  // Alias a names the FROM table and c the joined one; only c counts as a join alias.
  const std::string joined =
      "quilm.define f(o: TableExpr) AS (SELECT a.amount AS total FROM orders a JOIN customers c "
      "ON a.id = c.id)";
  struct Case {
    std::string doc;
    std::string definition;
    std::vector<std::string> found;
  };
  // A declared cardinality always draws a warning, which comes before the not-found error for the
  // same join. Join aliases are listed sorted, and an unaliased join goes by its table name, as w
  // does. The qualified source orders.amount matches o.amount. Each missing or extra source column
  // gives its own error, in order.
  const std::vector<Case> cases = {
      {"deterministic: true\n", joined, {}},
      {"joins:\n  - table: a\n    on: x\n",
       joined,
       {"E declared join on `a` not found in the body's FROM clause; actual join aliases: [c]"}},
      {"joins:\n  - table: c\n    on: x\n    cardinality: one\n",
       joined,
       {"W declared cardinality `one` for join on `c` cannot be verified statically (\u00a720E "
        "soundness caveat \u2014 this is trusted, not checked against data)"}},
      {"joins:\n  - table: z\n    on: x\n    cardinality: 1\n",
       joined,
       {"W declared cardinality `1` for join on `z` cannot be verified statically (\u00a720E "
        "soundness caveat \u2014 this is trusted, not checked against data)",
        "E declared join on `z` not found in the body's FROM clause; actual join aliases: [c]"}},
      {"joins:\n  - table: x\n    on: y\n",
       "quilm.define f() AS (SELECT 1 FROM t JOIN u d ON true JOIN v AS c ON true JOIN w ON true)",
       {"E declared join on `x` not found in the body's FROM clause; actual join aliases: [c, d, "
        "w]"}},
      {"joins:\n  - table: x\n    on: y\n",
       "quilm.define f() AS (SELECT 1 FROM t)",
       {"E declared join on `x` not found in the body's FROM clause; actual join aliases: []"}},
      {"provenance:\n  total: [orders.amount]\n",
       "quilm.define f() AS (SELECT SUM(o.amount) AS total FROM orders o)",
       {}},
      {"provenance:\n  total: [amount, tax]\n",
       "quilm.define f() AS (SELECT amount AS total FROM orders)",
       {"E provenance for `total` declares source column `tax` but the body does not read it"}},
      {"provenance:\n  total: [amount]\n",
       "quilm.define f() AS (SELECT amount + fee + tax AS total FROM orders)",
       {"E provenance for `total` does not declare source column `fee` but the body reads it",
        "E provenance for `total` does not declare source column `tax` but the body reads it"}},
      {"provenance:\n  nope: [a, b]\n",
       "quilm.define f() AS (SELECT a FROM t)",
       {"E provenance declares output column `nope` but it was not found in the SELECT list"}},
      // Provenance first, then joins; an expression body and an extern are never examined.
      {"provenance:\n  nope: [a]\njoins:\n  - table: q\n    on: x\n",
       "quilm.define f() AS (SELECT a FROM t)",
       {"E provenance declares output column `nope` but it was not found in the SELECT list",
        "E declared join on `q` not found in the body's FROM clause; actual join aliases: []"}},
      {"provenance:\n  nope: [a]\n", "quilm.define f(a) AS (a + 1)", {}},
      {"provenance:\n  nope: [a]\n", "quilm.extern f(a: Expr<INTEGER>) -> Expr<INTEGER>", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc + c.definition);
    // The trace shows the frontmatter and definition of a failing case.
    EXPECT_EQ(validated(c.doc, c.definition), c.found);
  }
}

// The finding spans only the name, past the two spaces after quilm.define.
TEST(ValidateFunctionProvenance, ReportedAtTheDefinitionsName) {
  TestProject project;
  const std::string text =
      "---\nprovenance:\n  nope: [a]\n---\nquilm.define  total_of() AS (SELECT a FROM t)";
  const SourceFile file = project.file("src/functions/f.sql", text);
  const auto found = validate_function_provenance(project.db(), file);
  ASSERT_EQ(found.size(), 1u);
  // The name starts where "total_of" is found and is 8 characters long.
  const auto name = static_cast<std::uint32_t>(text.find("total_of"));
  EXPECT_EQ(found[0].range, (DiagnosticRange(name, name + 8)));
  EXPECT_EQ(found[0].code, DiagnosticCode::ProvenanceMismatch);
}

// References come in document order, from aggregate arguments, call arguments, a CASE condition
// and a subquery alike. The called path quilm.functions.g is not a reference, and a qualifier is
// kept apart from the name.
TEST(ExpressionColumnRefs, NamesOfCalledFunctionsAreNoColumns) {
  const parser::Parse parse = parser::parse_source(
      "SELECT SUM(o.amount) + quilm.functions.g(b, c.d) + CASE WHEN e THEN (SELECT x FROM t) END");
  // The first select item's expression is the whole sum.
  const auto item =
      parser::File::cast(parse.root())->select_stmt()->select_list()->items().begin()->first_expr();
  std::vector<std::string> refs;
  for (const parser::ColumnRef& ref : expression_column_refs(*item)) {
    refs.push_back(ref.qualifier ? *ref.qualifier + "." + ref.name : ref.name);
  }
  EXPECT_EQ(refs, (std::vector<std::string>{"o.amount", "b", "c.d", "e", "x"}));
}

}  // namespace
}  // namespace quilm::functions
