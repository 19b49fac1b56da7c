// The chain a check reads, typed in dependency order before the check, with helpers reading the
// next trees ahead on other threads.
#include "analysis/analysis.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "checks/model_schemas.hpp"
#include "db/tests/test_project.hpp"

namespace quilm::analysis {
namespace {

using db::test_support::TestProject;
namespace fs = std::filesystem;

std::string model_name(int n) { return "m" + std::to_string(100 + n); }

// Models m100 .. m(100 + length - 1), each reading the one before it.
void add_chain(TestProject& p, int length) {
  p.model(model_name(0), "SELECT 1 AS x, 'a' AS label");
  for (int n = 1; n < length; ++n) {
    p.model(model_name(n), "WITH up AS (SELECT x + 1 AS x, label FROM quilm.models." +
                               model_name(n - 1) + ")\nSELECT x, label FROM up");
  }
}

fs::path model_path(const TestProject& p, const std::string& name) {
  return p.root() / "src" / "models" / (name + ".sql");
}

std::vector<std::string> names_of(const db::Database& db,
                                  const std::vector<db::SourceFile>& files) {
  std::vector<std::string> names;
  for (db::SourceFile file : files) names.push_back(db.path(file)->stem().string());
  return names;
}

// A check on a copy of `p`'s database that types the chain `document` reads while three helpers
// warm up beside it on other threads; a late helper then finds the typing over.
Analysis checked_with_helpers(TestProject& p, const fs::path& document) {
  const auto view = std::make_shared<const WorkspaceView>();
  const AnalysisHandle handle(p.db().clone(), view, PositionEncoding::Utf16);
  Analysis check = handle.snapshot();
  auto plan = std::make_shared<WarmUp>(check, handle);
  std::vector<std::thread> helpers;
  for (int helper = 0; helper < 3; ++helper)
    helpers.emplace_back([plan, helper] { plan->help(helper == 0); });
  plan->type_chain(check, document);
  for (std::thread& helper : helpers) helper.join();
  plan->help(false);
  return check;
}

// Each model comes after every model it reads, through FROM, JOIN and CTEs alike, each once;
// paths that name no model (sources, missing models) add nothing; models that read each other
// give no order at all (the check's fixpoint types them).
TEST(ModelChainOrder, EachModelComesAfterWhatItReads) {
  struct Case {
    std::string what;
    std::vector<std::pair<std::string, std::string>> models;
    std::string start;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"a chain",
       {{"a", "SELECT 1 AS id"},
        {"b", "SELECT id FROM quilm.models.a"},
        {"c", "SELECT id FROM quilm.models.b"}},
       "c",
       {"a", "b", "c"}},
      {"a diamond read through a CTE and a join",
       {{"a", "SELECT 1 AS id"},
        {"b", "SELECT id FROM quilm.models.a"},
        {"c", "SELECT id FROM quilm.models.a"},
        {"d",
         "WITH x AS (SELECT id FROM quilm.models.b)\n"
         "SELECT x.id FROM x JOIN quilm.models.c AS c ON c.id = x.id"}},
       "d",
       {"a", "b", "c", "d"}},
      {"every CTE's FROM and JOIN items, then the query's own, one with a star over a model",
       {{"a", "SELECT 1 AS id"},
        {"b", "SELECT 1 AS id"},
        {"c", "SELECT 1 AS id"},
        {"e", "SELECT 1 AS id"},
        {"d",
         "WITH x AS (SELECT * FROM quilm.models.c),\n"
         "y AS (SELECT b.id FROM quilm.models.b AS b JOIN quilm.models.a AS a ON a.id = b.id)\n"
         "SELECT y.id FROM y JOIN x ON x.id = y.id JOIN quilm.models.e AS e ON e.id = y.id"}},
       "d",
       {"c", "b", "a", "e", "d"}},
      {"a model behind a metadata block",
       {{"a", "SELECT 1 AS id"},
        {"b", "---\nmaterialized: table\n---\nSELECT id FROM quilm.models.a"}},
       "b",
       {"a", "b"}},
      {"sources and missing models",
       {{"e",
         "SELECT o.id FROM quilm.sources.shop.orders AS o JOIN quilm.models.gone AS g "
         "ON g.id = o.id"}},
       "e",
       {"e"}},
      {"a cycle",
       {{"x", "SELECT id FROM quilm.models.y"},
        {"y", "SELECT id FROM quilm.models.z"},
        {"z", "SELECT id FROM quilm.models.y"}},
       "x",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestProject p;
    for (const auto& [name, text] : c.models) p.model(name, text);
    EXPECT_EQ(names_of(p.db(), model_chain_order(p.db(), model_path(p, c.start))), c.expected);
  }
}

// A chain far deeper than the depth limit allows a recursive typing: typed in that order, no
// evaluation goes more than a few levels deep, and the schema at its end is the one a database
// without the limit computes from scratch.
TEST(ModelChainOrder, TypesAChainDeeperThanTheDepthLimit) {
  constexpr int kLength = 60;
  TestProject fresh;
  add_chain(fresh, kLength);
  const db::SourceFile fresh_end =
      *fresh.db().find_source_file(model_path(fresh, model_name(kLength - 1)));
  const auto expected = checks::typed_model_schema(fresh.db(), fresh_end, fresh.workspace());

  TestProject limited;
  add_chain(limited, kLength);
  limited.db().set_depth_limit(40);
  const fs::path end_path = model_path(limited, model_name(kLength - 1));
  const db::SourceFile end = *limited.db().find_source_file(end_path);
  {
    TestProject recursive;
    add_chain(recursive, kLength);
    recursive.db().set_depth_limit(40);
    const db::SourceFile recursive_end =
        *recursive.db().find_source_file(model_path(recursive, model_name(kLength - 1)));
    EXPECT_THROW(checks::typed_model_schema(recursive.db(), recursive_end, recursive.workspace()),
                 inc::DepthLimitExceeded)
        << "the chain is too short to show anything";
  }
  const std::vector<db::SourceFile> order = model_chain_order(limited.db(), end_path);
  ASSERT_EQ(order.size(), std::size_t{kLength});
  for (db::SourceFile file : order) type_chain_model(limited.db(), file);
  const auto typed = checks::typed_model_schema(limited.db(), end, limited.workspace());
  EXPECT_EQ(*typed, *expected);
}

// The check types the chain while helpers on other threads read its trees ahead; every helper
// ends once the typing has (also one that starts after it), and the check then finds the chain's
// end typed within a depth limit a recursive typing would exceed.
TEST(WarmUp, HelpersReadAheadOfTheChainAndEndWithIt) {
  constexpr int kLength = 200;  // more than the warm-up's minimum of files, and than the trees kept
  TestProject p;
  add_chain(p, kLength);
  p.db().set_depth_limit(40);
  const fs::path end_path = model_path(p, model_name(kLength - 1));
  const Analysis check = checked_with_helpers(p, end_path);

  const db::Database& db = check.database();
  const db::SourceFile end = *db.find_source_file(end_path);
  const auto typed = checks::typed_model_schema(db, end, *db.workspace());
  ASSERT_EQ(typed->columns().size(), 2u);
  EXPECT_EQ(typed->columns()[0].name(), "x");
  EXPECT_TRUE(typed->type(0).has_value());
}

// Helpers resolve the paths of every file while the check walks the chain (paths to sources, to
// missing models, to models off the chain and in a cycle among them): every model ends typed as a
// database that computes each from scratch types it.
TEST(WarmUp, EveryModelTypedAsFromScratch) {
  constexpr int kLength = 80;
  const std::string sources =
      "sources:\n  shop:\n    tables:\n      orders:\n        columns:\n"
      "          - {name: id, type: INTEGER}\n";
  auto fill = [&](TestProject& p) {
    add_chain(p, kLength);
    p.model("reads_source", "SELECT o.id FROM quilm.sources.shop.orders AS o");
    p.model("reads_missing", "SELECT g.id FROM quilm.models.gone AS g");
    p.model("cycle_a", "SELECT id FROM quilm.models.cycle_b");
    p.model("cycle_b", "SELECT id FROM quilm.models.cycle_a");
    p.model("end", "SELECT c.x, c.label, s.id FROM quilm.models." + model_name(kLength - 1) +
                       " AS c JOIN quilm.models.reads_source AS s ON s.id = c.x"
                       " JOIN quilm.models.reads_missing AS m ON m.id = c.x");
  };
  TestProject fresh(sources);
  fill(fresh);
  TestProject p(sources);
  fill(p);
  const Analysis check = checked_with_helpers(p, model_path(p, "end"));

  const db::Database& db = check.database();
  for (const db::SourceFile file : *db.files(*db.workspace())) {
    const fs::path path = *db.path(file);
    SCOPED_TRACE(path.string());
    const std::optional<db::SourceFile> same =
        fresh.db().find_source_file(fresh.root() / path.lexically_relative(p.root()));
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(*checks::typed_model_schema(db, file, *db.workspace()),
              *checks::typed_model_schema(fresh.db(), *same, fresh.workspace()));
  }
}

}  // namespace
}  // namespace quilm::analysis
