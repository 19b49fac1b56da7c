// The hint that a WHERE over a function call in FROM cannot reach the function's body without a
// declared provenance, and that it only shows in projects with an unstable schema.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checks/checks.hpp"
#include "checks/function_subchecks.hpp"
#include "typing/tests/diagnostic_print.hpp"
#include "checks/tests/text_ranges.hpp"
#include "db/tests/test_project.hpp"

namespace quilm::checks {

using namespace db;
using namespace typing;
namespace {

using db::test_support::range_of;
using db::test_support::TestProject;

// The provenance frontmatter sits between `plain` and `traced`, and the cases expect only `plain`
// to be hinted, so the frontmatter belongs to the definition after it; `outside` is an extern and
// has no body a filter could be pushed into.
const std::string kFunctions =
    "quilm.define plain(t: TableExpr) -> TableExpr AS (SELECT * FROM t)\n"
    "---\nprovenance:\n  id: [t.id]\n---\n"
    "quilm.define traced(t: TableExpr) -> TableExpr AS (SELECT * FROM t)\n"
    "quilm.extern outside(t: TableExpr) -> TableExpr\n";

// Builds the one diagnostic the check is expected to give, with no payload and Hint severity;
// EXPECT_EQ compares whole diagnostics, so this message must match the check's text character for
// character.
Diagnostic hint(const std::string& name, DiagnosticRange range) {
  return Diagnostic{"function `" + name +
                        "` is transparent but has no declared `provenance:` \u2014 filter "
                        "pushdown into the function body will be skipped; add `provenance:` "
                        "frontmatter to enable this optimisation",
                    std::nullopt, range, Severity::Hint,
                    DiagnosticCode::MissingProvenancePushdownAdvisory};
}

// The hint's range is the WHERE clause, not the call.
TEST(PushdownAdvisory, FiltersOverCallsOfFunctionsWithoutProvenance) {
  struct Case {
    std::string text;
    std::vector<Diagnostic> expected;
  };
  const std::string filtered = "SELECT * FROM quilm.functions.plain(quilm.models.o) WHERE id > 1";
  // Two calls of plain under one WHERE give two hints, one per call, and both span the same
  // clause.
  const std::string two =
      "SELECT * FROM quilm.functions.plain(quilm.models.o) a, "
      "quilm.functions.plain(quilm.models.o) "
      "b WHERE a.id = b.id";
  // A filter inside a CTE body is hinted at that body's own WHERE, not at the outer query.
  const std::string nested =
      "WITH c AS (SELECT * FROM quilm.functions.plain(quilm.models.o) WHERE id > 1) SELECT * FROM "
      "c";
  // No hint without a WHERE, for a function with provenance, an extern, a function nothing
  // defines, or a WHERE over a join that also reads a model directly.
  const std::vector<Case> cases = {
      {filtered, {hint("plain", range_of(filtered, "WHERE id > 1"))}},
      {"SELECT * FROM quilm.functions.plain(quilm.models.o)", {}},
      {"SELECT * FROM quilm.functions.traced(quilm.models.o) WHERE id > 1", {}},
      {"SELECT * FROM quilm.functions.outside(quilm.models.o) WHERE id > 1", {}},
      {"SELECT * FROM quilm.functions.nobody(quilm.models.o) WHERE id > 1", {}},
      {"SELECT * FROM quilm.models.o JOIN quilm.functions.plain(quilm.models.o) p ON true "
       "WHERE id > 1",
       {}},
      {two,
       {hint("plain", range_of(two, "WHERE a.id = b.id")),
        hint("plain", range_of(two, "WHERE a.id = b.id"))}},
      {nested, {hint("plain", range_of(nested, "WHERE id > 1"))}},
  };
  // Each case builds a fresh project, so no case sees the files or computed results of another.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TestProject project;
    project.file("src/functions/fns.sql", kFunctions);
    project.model("o", "SELECT 1 AS id");
    const SourceFile file = project.model("m", c.text);
    // The advisory check is called on its own here; the second test reaches it through
    // check_file_diagnostics, where the project's config decides whether it shows.
    EXPECT_EQ(check_provenance_pushdown_advisory(project.db(), project.workspace(), file),
              c.expected);
  }
}

TEST(PushdownAdvisory, OnlyProjectsWithAnUnstableSchemaGetTheHint) {
  const std::string text = "SELECT * FROM quilm.functions.plain(quilm.models.o) WHERE id > 1";
  for (const bool unstable : {false, true}) {
    SCOPED_TRACE(unstable);
    // The config is the test project's default text, with `unstable_schema: true` appended only on
    // the second pass; the empty first argument and the empty file list add no sources and no
    // other files.
    TestProject project(
        "", {}, std::string(db::test_support::kConfig) + (unstable ? "unstable_schema: true\n" : ""));
    project.file("src/functions/fns.sql", kFunctions);
    project.model("o", "SELECT 1 AS id");
    const SourceFile file = project.model("m", text);
    const std::vector<Diagnostic> all =
        check_file_diagnostics(project.db(), file, project.workspace());
    // Only the code is looked for, because check_file_diagnostics also returns every other
    // diagnostic the file draws.
    const bool hinted = std::any_of(all.begin(), all.end(), [](const Diagnostic& d) {
      return d.code == DiagnosticCode::MissingProvenancePushdownAdvisory;
    });
    EXPECT_EQ(hinted, unstable);
  }
}

}  // namespace
}  // namespace quilm::checks
