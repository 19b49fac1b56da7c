// The workspace-wide function queries: bodies and call graph (first definition in workspace order),
// the call-cycle set, and the duplicate and built-in-collision errors (first in path order).
#include "checks/workspace_functions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checks/function_subchecks.hpp"
#include "typing/tests/diagnostic_print.hpp"
#include "db/tests/db_test_util.hpp"
#include "db/tests/test_project.hpp"

namespace quilm::checks {

using namespace db;
using namespace typing;
namespace {

using db::test_support::Counted;
using db::test_support::TestProject;

// Each case pairs a call graph with the exact set of functions that can reach themselves through
// calls; functions that only lead into a cycle stay out.
TEST(FindCallCycles, EveryFunctionThatReachesItself) {
  struct Case {
    const char* name;
    // Maps a function name to the names it calls; a callee that is no key of the map, such as
    // `SUM` or `upper` below, has no outgoing calls.
    FunctionCallGraph graph;
    FunctionNameSet on_cycle;
  };
  const std::vector<Case> cases = {
      {"no calls", {{"f", {}}, {"g", {}}}, {}},
      {"self call", {{"f", {"f"}}}, {"f"}},
      {"pair", {{"f", {"g"}}, {"g", {"f"}}}, {"f", "g"}},
      {"three, every walk order", {{"a", {"b", "c"}}, {"b", {"a"}}, {"c", {"b"}}}, {"a", "b", "c"}},
      {"caller of a cycle is not on it", {{"f", {"g"}}, {"g", {"h"}}, {"h", {"g"}}}, {"g", "h"}},
      {"callees that are no key lead nowhere",
       {{"f", {"SUM", "x"}}, {"x", {"f", "upper"}}},
       {"f", "x"}},
      {"two separate cycles and a bridge",
       {{"a", {"b"}}, {"b", {"a", "c"}}, {"c", {"d"}}, {"d", {"c"}}, {"e", {"a"}}},
       {"a", "b", "c", "d"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole set is compared, so a missing member and an extra one both fail the case.
    EXPECT_EQ(find_call_cycles(c.graph), c.on_cycle);
  }
}

TEST(FindCallCycles, LongChainDoesNotRecurse) {
  FunctionCallGraph graph;
  const int n = 50000;
  // Builds one ring: for i = 49999, (49999 + 1) % 50000 = 0, so the last function calls f0 and
  // every function is on the cycle, giving a set of size n.
  for (int i = 0; i < n; ++i) graph["f" + std::to_string(i)] = {"f" + std::to_string((i + 1) % n)};
  // The search is expected to finish on a chain 50000 calls deep rather than exhaust the stack.
  EXPECT_EQ(find_call_cycles(graph).size(), static_cast<std::size_t>(n));
}

TEST(WorkspaceFunctions, BodiesAndGraphTakeTheFirstDefinitionInWorkspaceOrder) {
  TestProject project;
  // b.sql is registered first, so it comes first in the workspace; a.sql sorts first by path.
  project.file("src/functions/b.sql",
               "quilm.define f(x) AS (quilm.functions.g(x) + quilm.functions.a(x) + "
               "quilm.functions.g(1))\nquilm.define g(x) AS (quilm.functions.f(x))");
  project.file("src/functions/a.sql",
               "quilm.define f(y) AS (y)\nquilm.define h() AS\nquilm.define k() AS (1)");
  Database& db = project.db();
  const Workspace ws = project.workspace();

  const FunctionBodies bodies = *workspace_function_bodies(db, ws);
  // b.sql's `f` wins over a.sql's `f(y) AS (y)` because b.sql was registered first.
  EXPECT_EQ(bodies.at("f"), "(quilm.functions.g(x) + quilm.functions.a(x) + quilm.functions.g(1))");
  EXPECT_FALSE(bodies.contains("h"));  // no body
  EXPECT_EQ(bodies.at("k"), "(1)");

  const FunctionCallGraph graph = *workspace_function_call_graph(db, ws);
  // `f` calls g, a, g in its body, yet the edge list holds `a` and `g` once each, in name order;
  // `a` is no defined function and still appears.
  EXPECT_EQ(graph.at("f"), (std::vector<std::string>{"a", "g"}));
  EXPECT_EQ(graph.at("g"), (std::vector<std::string>{"f"}));
  // `h` has no body, so it gets no node in the graph.
  EXPECT_FALSE(graph.contains("h"));
  // `f` and `g` call each other; `a` leads nowhere and is left out.
  EXPECT_EQ(*function_call_cycle_fn_ids(db, ws), (FunctionNameSet{"f", "g"}));
}

TEST(WorkspaceFunctions, DuplicatesAndBuiltinCollisionsByPathOrder) {
  TestProject project;
  const SourceFile later = project.file(
      "src/functions/z.sql",
      "quilm.define f() AS (1)\nquilm.extern Upper(s VARCHAR) -> VARCHAR\nquilm.define "
      "solo() AS (1)");
  // Registered after z.sql but first by path, so this file's definitions count as first.
  const SourceFile first = project.file(
      "src/functions/a.sql", "quilm.define f() AS (2)\nquilm.extern upper(s VARCHAR) -> VARCHAR");
  Database& db = project.db();
  const Workspace ws = project.workspace();
  const std::string first_path = (project.root() / "src/functions/a.sql").string();

  const auto in_first = file_function_diagnostics(db, ws, first);
  ASSERT_EQ(in_first.size(), 1u);
  EXPECT_EQ(in_first[0].message,
            "Function `upper` is a built-in and cannot be redeclared with `quilm.extern`");
  EXPECT_EQ(in_first[0].code, DiagnosticCode::ExternCollidesWithBuiltin);
  // Offset 37 is the 24 bytes of the first line and its newline plus the 13 of `quilm.extern `;
  // the 5 letters of `upper` end at 42.
  EXPECT_EQ(in_first[0].range, (DiagnosticRange(37, 42)));  // `upper`, on the second line

  const auto in_later = file_function_diagnostics(db, ws, later);
  ASSERT_EQ(in_later.size(), 2u);
  // The duplicate, at the earlier offset, comes before the collision in the list.
  EXPECT_EQ(in_later[0].message, "Function `f` is already defined in " + first_path);
  EXPECT_EQ(in_later[0].code, DiagnosticCode::DuplicateFunctionDefinition);
  // `f` follows the 13 bytes of `quilm.define `.
  EXPECT_EQ(in_later[0].range, (DiagnosticRange(13, 14)));
  // The built-in name in another case collides too, and is no duplicate: names compare exactly.
  EXPECT_EQ(in_later[1].code, DiagnosticCode::ExternCollidesWithBuiltin);
  EXPECT_EQ(in_later[1].range, (DiagnosticRange(37, 42)));
}

TEST(WorkspaceFunctions, ExternOfBuiltinRepeatedGetsBothErrors) {
  TestProject project;
  project.file("src/functions/a.sql", "quilm.extern upper(s VARCHAR) -> VARCHAR");
  const SourceFile second =
      project.file("src/functions/b.sql", "quilm.extern upper(s VARCHAR) -> VARCHAR");
  const auto diagnostics = file_function_diagnostics(project.db(), project.workspace(), second);
  // The second file's extern both collides with the built-in and repeats a.sql's extern of the
  // same name.
  ASSERT_EQ(diagnostics.size(), 2u);
  EXPECT_EQ(diagnostics[0].code, DiagnosticCode::ExternCollidesWithBuiltin);
  EXPECT_EQ(diagnostics[1].code, DiagnosticCode::DuplicateFunctionDefinition);
}

TEST(WorkspaceFunctions, EditThatKeepsTheDefinitionsRunsNoWorkspaceQueryAgain) {
  TestProject project;
  project.file("src/functions/f.sql", "quilm.define f(x) AS (quilm.functions.f(x))");
  const SourceFile model = project.model("m", "SELECT 1 AS a");
  Database& db = project.db();
  using CountedGraph = Counted<WorkspaceFunctionCallGraph>;
  // `Counted` tallies how many times the graph query's compute actually runs.
  inc::fetch<CountedGraph>(db, project.workspace());
  EXPECT_EQ(CountedGraph::runs, 1);
  project.model("m", "SELECT 2 AS a");
  inc::fetch<CountedGraph>(db, project.workspace());
  // Editing a model outside the function files leaves the graph's inputs unchanged, so the memo is
  // reused.
  EXPECT_EQ(CountedGraph::runs, 1);
  project.file("src/functions/f.sql", "quilm.define f(x) AS (x)");
  // Dropping the self-call leaves `f` with no callees, and this edit forces a second run.
  EXPECT_TRUE(inc::fetch<CountedGraph>(db, project.workspace())->at("f").empty());
  EXPECT_EQ(CountedGraph::runs, 2);
  (void)model;
}

}  // namespace
}  // namespace quilm::checks
