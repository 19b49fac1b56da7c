// The logical plan of a file: its first function call as an expansion with the function's
// frontmatter, transparency and body.
#include <gtest/gtest.h>

#include <string>

#include "checks/logical_plan.hpp"
#include "db/tests/test_project.hpp"

namespace quilm::checks {

using namespace db;
using namespace typing;
using namespace functions;
namespace {

using db::test_support::TestProject;

// Only the frontmatter block, which precedes the traced definition, carries declarations: the
// cases below expect determinism, a join and provenance on traced alone. The loop_a/loop_b pair
// call each other, outside is an extern with no body, and nobody is never defined.
const std::string kPlanFunctions =
    "---\ndeterministic: true\njoins:\n  - table: t\n    on: t.id = o.id\n"
    "provenance:\n  id: [t.id]\n---\n"
    "quilm.define traced(t: TableExpr) -> TableExpr AS (SELECT * FROM t)\n"
    "quilm.define bare(a: Expr<INTEGER>) -> Expr<INTEGER> AS (a + 1)\n"
    "quilm.define loop_a(a) AS (quilm.functions.loop_b(a))\n"
    "quilm.define loop_b(a) AS (quilm.functions.loop_a(a))\n"
    "quilm.extern outside(a: Expr<INTEGER>) -> Expr<INTEGER>\n";

// Falls back to a static default-constructed expansion when there is no plan or the root has no
// input, so a failing case reports mismatched fields instead of dereferencing nothing. std::get
// throws if the input node is not a FunctionExpansion.
const FunctionExpansion& input_of(const std::optional<LogicalNodeRef>& plan) {
  static const FunctionExpansion none;
  if (!plan) return none;
  const auto& root = std::get<PlanRoot>(plan->node->value);
  if (!root.input) return none;
  return std::get<FunctionExpansion>(root.input->node->value);
}

// Yields nullopt when the expansion has no body, which lets a body-less case compare directly with
// std::nullopt.
std::optional<std::string> body_text(const FunctionExpansion& expansion) {
  if (!expansion.body) return std::nullopt;
  return std::get<FunctionBodyNode>(expansion.body->node->value).text;
}

TEST(LogicalPlan, TheFirstCallOfAFileIsItsInput) {
  TestProject project;
  project.file("src/functions/fns.sql", kPlanFunctions);
  const Database& db = project.db();

  // A model without any function call still gets a plan, but its root has no input.
  const SourceFile none = project.model("none", "SELECT 1 AS x");
  const auto without_calls = logical_plan(db, none, project.workspace());
  ASSERT_TRUE(without_calls);
  EXPECT_FALSE(std::get<PlanRoot>(without_calls->node->value).input);

  struct Case {
    std::string call;
    std::string name;
    bool transparent;
    std::optional<std::string> body;
    bool declared;
  };
  // The first case puts bare before traced, so the expected name bare shows the leftmost call
  // wins. loop_a stays transparent but has no body. The extern and the undefined call are opaque,
  // yet still named.
  const std::vector<Case> cases = {
      {"quilm.functions.bare(1) + quilm.functions.traced(1)", "bare", true, "(a + 1)", false},
      {"quilm.functions.traced(1)", "traced", true, "(SELECT * FROM t)", true},
      {"quilm.functions.loop_a(1)", "loop_a", true, std::nullopt, false},
      {"quilm.functions.outside(1)", "outside", false, std::nullopt, false},
      {"quilm.functions.nobody(1)", "nobody", false, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    const SourceFile file = project.model("m", "SELECT " + c.call + " AS v");
    const FunctionExpansion& expansion = input_of(logical_plan(db, file, project.workspace()));
    EXPECT_EQ(expansion.name, c.name);
    EXPECT_EQ(expansion.transparent, c.transparent);
    EXPECT_EQ(body_text(expansion), c.body);
    EXPECT_EQ(expansion.deterministic, c.declared);
    // Exactly one join is expected, matching the single entry under joins in the frontmatter.
    EXPECT_EQ(expansion.joins.size(), c.declared ? 1u : 0u);
    // Without unstable_schema the declared provenance is kept aside.
    EXPECT_FALSE(expansion.provenance);
    EXPECT_EQ(expansion.inactive_provenance.has_value(), c.declared);
  }
}

TEST(LogicalPlan, ProvenanceIsActiveInProjectsWithAnUnstableSchema) {
  // Appends unstable_schema: true to the default test config.
  TestProject project("", {}, std::string(db::test_support::kConfig) + "unstable_schema: true\n");
  project.file("src/functions/fns.sql", kPlanFunctions);
  const SourceFile file =
      project.model("m", "SELECT * FROM quilm.functions.traced(quilm.models.m)");
  const FunctionExpansion& expansion =
      input_of(logical_plan(project.db(), file, project.workspace()));
  ASSERT_TRUE(expansion.provenance);
  // The entry mirrors the frontmatter line id: [t.id].
  EXPECT_EQ(*expansion.provenance, (std::vector<ProvenanceEntry>{{"id", {"t.id"}}}));
  EXPECT_FALSE(expansion.inactive_provenance);
}

}  // namespace
}  // namespace quilm::checks
