// Backends implied by bodies and their widening by declarations, and the call-graph walks.
#include "functions/function_backends.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/file_queries.hpp"
#include "db/tests/test_project.hpp"
#include "functions/call_graph_steps.hpp"
#include "functions/tests/definition_test_util.hpp"

namespace quilm::functions {

using namespace db;
using namespace typing;
namespace {

using definition_test::define_in;
using db::test_support::TestProject;

// h is declared for duckdb, two for spark and duckdb, and plain for no backends; each sits in its
// own frontmatter section.
TEST(FunctionBackends, InferredFromQualifiedCallsAndCalledFunctions) {
  TestProject project;
  project.file("src/functions/lib.sql",
               "---\nbackends: [duckdb]\n---\nquilm.define h(x) AS (x)\n"
               "---\nbackends: [spark, duckdb]\n---\nquilm.define two(x) AS (x)\n"
               "quilm.define plain(x) AS (x)");
  struct Case {
    std::string body;
    std::string inferred;
  };
  // A backend-qualified call narrows the set to that backend whatever its letter case, and two
  // different backends leave it empty. A call to a project function intersects with the callee's
  // declared set. So two(plain(x)) gives [duckdb, spark], and adding h gives [duckdb]. A callee
  // with no declaration, or an unknown one, keeps all.
  const std::vector<Case> cases = {
      {"x + 1", "all"},
      {"SPARK.some_fn(x)", "[spark]"},
      {"spark.f(x) + duckdb.g(x)", "[]"},
      {"Databricks.f(duckdb.g(x))", "[]"},
      {"analytics.f(x) + quilm.f(x)", "all"},  // other qualifiers change nothing
      {"quilm.functions.h(x)", "[duckdb]"},
      {"quilm.functions.two(quilm.functions.plain(x))", "[duckdb, spark]"},
      {"quilm.functions.two(x) + quilm.functions.h(x)", "[duckdb]"},
      {"quilm.functions.unknown(x)", "all"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // The body is wrapped in a one-parameter definition and parsed, so body_expr holds it.
    const auto definition = define_in("quilm.define f(x) AS (" + c.body + ")");
    EXPECT_EQ(function_backends_in_text(*definition.body_expr, project.db(), project.workspace())
                  .to_display_string(),
              c.inferred);
  }
}

// The answer is a message when the declared set is wider than the inferred one. Otherwise it is
// the effective set: the declared one when present, as [duckdb, spark] under an inferred all, else
// the inferred one.
TEST(FunctionBackends, WideningMessage) {
  using types::BackendSet;
  struct Case {
    std::optional<BackendSet> declared;
    BackendSet inferred;
    std::string answer;  // the message, or the effective set's text
  };
  const std::vector<Case> cases = {
      {BackendSet::of({"duckdb", "spark"}), BackendSet::all(), "[duckdb, spark]"},
      {BackendSet::of({"duckdb", "spark"}), BackendSet::of({"spark"}),
       "declared backends [duckdb, spark] widen the body's inferred backends [spark]"},
      {BackendSet::of({"duckdb"}), BackendSet::of({}),
       "declared backends [duckdb] widen the body's inferred backends []"},
      {BackendSet::of({}), BackendSet::of({}), "[]"},
      {BackendSet::all(), BackendSet::of({"spark"}),
       "declared backends all widen the body's inferred backends [spark]"},
      {std::nullopt, BackendSet::of({"spark"}), "[spark]"},
  };
  for (const Case& c : cases) {
    const auto answer = backends_widening_message(c.declared, c.inferred);
    // Turns either alternative into text, so one column holds both.
    EXPECT_EQ(std::holds_alternative<std::string>(answer)
                  ? std::get<std::string>(answer)
                  : std::get<BackendSet>(answer).to_display_string(),
              c.answer);
  }
}

// frag and agg take TableExpr or AggExpr parameters and count as fragments; plain takes only
// Expr<INTEGER>.
TEST(CallGraphSteps, CallsTheFileCheckLooksAt) {
  TestProject project;
  const std::string text =
      "quilm.define frag(t: TableExpr) AS (SELECT quilm.functions.a(x) FROM t)\n"
      "quilm.define agg(s: AggExpr<INTEGER>) AS (quilm.functions.b(s))\n"
      "quilm.define plain(x: Expr<INTEGER>) AS (quilm.functions.c(quilm.functions.d(x)))\n"
      "SELECT quilm.functions.e(quilm.functions.f(1)), quilm.functions.g(2) FROM quilm.models.m";
  const SourceFile file = project.file("src/models/m2.sql", text);
  const auto parse = parse_file(project.db(), file);
  NameSet fragments;
  fragment_function_names(project.db(), file, parse->root(), fragments);
  EXPECT_EQ(fragments, (NameSet{"agg", "frag"}));
  std::vector<std::string> calls;
  // The walk keeps the calls in the fragment bodies and in the query, but not c and d in plain's
  // body.
  for (const parser::QuilmPathCall& call : function_call_nodes(parse->root(), fragments)) {
    calls.emplace_back(call.segments().back());
  }
  // In document order: a call before the calls in its arguments, and those before the next call.
  EXPECT_EQ(calls, (std::vector<std::string>{"a", "b", "e", "f", "g"}));
  const auto plain = define_in(text, "plain");
  // For one definition, nested calls are listed too, in document order.
  EXPECT_EQ(called_function_names(plain.define.syntax()), (std::vector<std::string>{"c", "d"}));
}

}  // namespace
}  // namespace quilm::functions
