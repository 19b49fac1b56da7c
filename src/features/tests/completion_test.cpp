// Completion over a small project: each row places the cursor ("$") in a model file and shows the
// items offered as "label|kind|detail|documentation|insertText".
#include "features/completion.hpp"

#include "features/tests/feature_test_util.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quilm::features {
namespace {

using db::test_support::TestProject;
using test_support::kSources;
using test_support::marked;

std::string shown_items(const CompletionList& list) {
  std::string out;
  for (const CompletionItem& item : list.items) {
    out += (out.empty() ? "" : "\n") + item.label + "|" + std::to_string(int(item.kind)) + "|" +
           item.detail.value_or("-") + "|" + item.documentation.value_or("-") + "|" +
           item.insert_text.value_or("-");
  }
  if (list.replaced)
    out += std::string(out.empty() ? "" : "\n") + "(replacing " +
           std::to_string(list.replaced->start) + "-" + std::to_string(list.replaced->end) + ")";
  return list.incomplete ? out + "\n(incomplete)" : out;
}

struct Case {
  std::string text;  // of src/models/report.sql, "$" at the cursor
  std::string expected;
};

void expect_items(TestProject& project, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const test_support::Marked m = marked(c.text);
    project.model("report", m.text);
    EXPECT_EQ(
        shown_items(completion(project.db(), project.root() / "src/models/report.sql", m.cursor)),
        c.expected)
        << c.text;
  }
}

TEST(Completion, ItemsForEachContext) {
  TestProject project(kSources);
  project.model("orders", "SELECT 1 AS id, upper('a') AS code, *\nFROM quilm.models.base");
  project.model("base", "SELECT 2 AS b");
  project.model("finalized",
                "WITH final AS (SELECT 1 AS k, b FROM quilm.models.base) "
                "SELECT * FROM final");
  project.file("src/models/staging/stg.sql", "SELECT 1 AS x");
  project.file("src/multi.sql", "--- name: m1 ---\nSELECT 1 AS a\n");
  // Functions only: no model path. With a query too: a model's.
  project.file("src/functions/money.sql", "quilm.define cents(x) AS (x * 100)\n");
  project.file("src/functions/mixed.sql", "quilm.define one() AS (1)\nSELECT 1 AS id");
  const std::vector<Case> cases = {
      // Dotted names: each item inserts what completes the name from the word after the last
      // dot typed (what editors replace), and those that do not continue it are left out.
      {"SELECT * FROM quilm.$",
       "quilm.functions.mixed|9|-|-|functions.mixed\n"
       "quilm.models.base|9|-|-|models.base\n"
       "quilm.models.finalized|9|-|-|models.finalized\n"
       "quilm.models.orders|9|-|-|models.orders\n"
       "quilm.models.report|9|-|-|models.report\n"
       "quilm.models.staging.stg|9|-|-|models.staging.stg\n"
       "quilm.multi|9|-|-|multi\n(replacing 20-20)"},
      {"SELECT * FROM quilm.models.$",
       "quilm.models.base|9|-|-|base\n"
       "quilm.models.finalized|9|-|-|finalized\n"
       "quilm.models.orders|9|-|-|orders\n"
       "quilm.models.report|9|-|-|report\n"
       "quilm.models.staging.stg|9|-|-|staging.stg\n(replacing 27-27)"},
      {"SELECT * FROM quilm.models.sta$",
       "quilm.models.base|9|-|-|base\n"
       "quilm.models.finalized|9|-|-|finalized\n"
       "quilm.models.orders|9|-|-|orders\n"
       "quilm.models.report|9|-|-|report\n"
       "quilm.models.staging.stg|9|-|-|staging.stg\n(replacing 27-30)"},
      {"SELECT * FROM quilm.models.staging.$ s",
       "quilm.models.staging.stg|9|-|-|stg\n(replacing 35-35)"},
      {"SELECT * FROM quilm.nothing.$", "(replacing 28-28)"},
      {"SELECT source('$",
       "raw.orders|17|One row per order|Columns: id, note|raw.orders\n"
       "raw.empty|17|Source table: raw.empty|-|raw.empty\n(replacing 15-15)"},
      {"SELECT source('raw.or$",
       "raw.orders|17|One row per order|Columns: id, note|orders\n"
       "raw.empty|17|Source table: raw.empty|-|empty\n(replacing 19-21)"},
      {"SELECT ref('$",
       "base|9|Model: base|-|-\nfinalized|9|Model: finalized|-|-\nmixed|9|Model: mixed|-|-\n"
       "multi|9|Model: multi|-|-\n"
       "orders|9|Model: orders|-|-\n"
       "report|9|Model: report|-|-\nstg|9|Model: stg|-|-"},
      // A model's columns with its stars expanded: over a model, over its own CTE.
      {"SELECT o.$ FROM quilm.models.orders o",
       "b|5|Column from orders|-|-\nid|5|Column from orders|-|-\ncode|5|Column from orders|-|-"},
      {"SELECT f.$ FROM quilm.models.finalized f",
       "k|5|Column from finalized|-|-\nb|5|Column from finalized|-|-"},
      // A CTE of the query: its columns, typed.
      {"WITH c AS (SELECT 1 AS n) SELECT c.$ FROM c", "n|5|n: SMALLINT|-|-"},
      {"SELECT t.$ FROM quilm.models.orders o JOIN quilm.sources.raw.orders t ON TRUE",
       "id|5|id: INTEGER|Order key|-\nnote|5|note: unknown|-|-"},
      {"SELECT x.$ FROM quilm.models.orders o", ""},
      {"WITH c AS (SELECT 1 AS n), d AS (SELECT 2 AS m) SELECT * FROM $",
       "c|22|CTE|n: SMALLINT|-\nd|22|CTE|m: SMALLINT|-"},
      {"SELECT id, upper(code) AS big, $ FROM quilm.models.orders",
       // The model's own columns, then those of the models it reads.
       "id|5|id: SMALLINT|From model 'orders', column 'id'|-\n"
       // Each label once: the upstream `id` is the model's own.
       "big|5|big: TEXT?|Expression: `upper(code)`\nComputed column|-\n"
       "b|5|b: unknown|Expression: `2`\nComputed column|-\n"
       "code|5|code: unknown|Expression: `upper('a')`\nComputed column|-"},
      // A name given twice: the first item's expression, the last one's type.
      {"SELECT 1 AS n, 'a' AS n, $ FROM quilm.models.base",
       "n|5|n: TEXT|Expression: `1`\nComputed column|-\n"
       "b|5|b: unknown|Expression: `2`\nComputed column|-"},
      // Each column typed with the set operand's column at its position.
      {"SELECT NULL AS u, 1 AS w, $ FROM quilm.models.base UNION ALL SELECT 'a' AS v, 2.5, 3",
       "u|5|u: TEXT?|Expression: `NULL`\nComputed column|-\n"
       "w|5|w: DECIMAL(6,1)|Expression: `1`\nComputed column|-\n"
       "b|5|b: unknown|Expression: `2`\nComputed column|-"},
      // A model reading itself: its columns typed through the cycle.
      {"SELECT 1 AS s, r.s AS t, $ FROM quilm.models.report r",
       "s|5|s: SMALLINT|Expression: `1`\nComputed column|-\n"
       "t|5|t: SMALLINT|Expression: `r.s`\nFrom model 'report', column 's'|-"},
      // A long expression quoted in part.
      {"SELECT '" + std::string(300, 'y') + "' AS l, $ FROM quilm.models.base",
       "l|5|l: TEXT|Expression: `'" + std::string(199, 'y') +
           "\u2026` (302 bytes)\n"
           "Computed column|-\n"
           "b|5|b: unknown|Expression: `2`\nComputed column|-"},
      {"SELECT quilm.functions.f(x) PASSING t AS ($", ""},
      {"SELECT a FROM t WHERE a > $", ""},
  };
  expect_items(project, cases);
}

// The select list's items follow edits of the model and of the models it reads.
TEST(Completion, SelectListFollowsEdits) {
  TestProject project(kSources);
  const std::string query = "SELECT 1 AS a, $ FROM quilm.models.base";
  const std::string own = "a|5|a: SMALLINT|Expression: `1`\nComputed column|-\n";
  const std::vector<std::pair<std::string, Case>> steps = {
      {"SELECT 2 AS b", {query, own + "b|5|b: unknown|Expression: `2`\nComputed column|-"}},
      {"SELECT 2 AS c", {query, own + "c|5|c: unknown|Expression: `2`\nComputed column|-"}},
      {"SELECT 2 AS c",
       {"SELECT 'x' AS d, $ FROM quilm.models.base",
        "d|5|d: TEXT|Expression: `'x'`\nComputed column|-\n"
        "c|5|c: unknown|Expression: `2`\nComputed column|-"}},
  };
  for (const auto& [base, step] : steps) {
    project.model("base", base);
    expect_items(project, {step});
  }
}

// A list is offered with each label once (the first item of that label) and at most the limit of
// items, saying when it was cut short.
TEST(Completion, ListsAreBoundedAndKeepEachLabelOnce) {
  const auto items = [](std::initializer_list<const char*> labels) {
    std::vector<CompletionItem> out;
    for (const char* label : labels) out.push_back(CompletionItem{label, CompletionKind::Field, {}, {}, {}});
    return out;
  };
  struct Case {
    std::vector<CompletionItem> items;
    std::size_t limit;
    std::string expected;
  };
  std::vector<CompletionItem> first_kept = items({"a", "b"});
  first_kept.push_back(CompletionItem{"a", CompletionKind::Module, {}, {}, {}});
  const std::vector<Case> cases = {
      {items({}), 3, ""},
      {items({"a", "a", "a"}), 3, "a|5|-|-|-"},
      {first_kept, 3, "a|5|-|-|-\nb|5|-|-|-"},
      {items({"a", "b", "c"}), 3, "a|5|-|-|-\nb|5|-|-|-\nc|5|-|-|-"},
      {items({"a", "b", "b", "c", "c"}), 3, "a|5|-|-|-\nb|5|-|-|-\nc|5|-|-|-"},
      {items({"a", "b", "c", "d"}), 3, "a|5|-|-|-\nb|5|-|-|-\nc|5|-|-|-\n(incomplete)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shown_items(bounded_completion(c.items, c.limit)), c.expected);
}

// A model in a subfolder that shares its name with another: the qualifier stands for the model the
// whole path names (staging/orders is registered first).
TEST(Completion, QualifiersOfNestedModelPaths) {
  TestProject project(kSources);
  project.file("src/models/staging/orders.sql", "SELECT 5 AS staged");
  project.model("orders", "SELECT 1 AS id");
  expect_items(project, {
                            {"SELECT s.$ FROM quilm.models.staging.orders s",
                             "staged|5|Column from staging.orders|-|-"},
                            {"SELECT orders.$ FROM quilm.models.staging.orders",
                             "staged|5|Column from staging.orders|-|-"},
                            {"SELECT o.$ FROM quilm.models.orders o", "id|5|Column from orders|-|-"},
                            {"SELECT staging.$ FROM quilm.models.staging.orders", ""},
                        });
}

// Inside a PASSING body: what the named SelectItems parameter may use, from the definition its
// function resolves to (the later duplicate's CTE is not offered).
TEST(Completion, PassingBodies) {
  TestProject project;
  project.model("base", "SELECT 2 AS b");
  project.file(
      "src/functions/a.sql",
      "quilm.define top(t: TableExpr, pick: SelectItems<Agg, w>, keep: SelectItems<Scalar>,"
      " win: SelectItems<Window>, plain: SelectItems<Scalar, w>, gone: SelectItems<Agg, "
      "nope>, n: Expr<INTEGER>) -> TableExpr AS (\n"
      "  WITH w AS (SELECT CAST(1 AS BIGINT) AS id, CAST(NULL AS DATE) AS day FROM t)\n"
      "  SELECT pick FROM w)\n"
      "quilm.define bad(s: SelectItems<Agg, w>) -> TableExpr AS (SELECT s FROM w)\n");
  project.file("src/functions/b.sql",
               "quilm.define top(t: TableExpr) -> TableExpr AS (WITH w AS (SELECT 1 AS other) "
               "SELECT * FROM w)\n");
  const std::string aggregates =
      "COUNT|3|aggregate function|-|-\nSUM|3|aggregate function|-|-\n"
      "AVG|3|aggregate function|-|-\nMIN|3|aggregate function|-|-\n"
      "MAX|3|aggregate function|-|-";
  const std::vector<Case> cases = {
      {"SELECT * FROM quilm.functions.top(quilm.models.base) PASSING pick AS ($",
       "id|5|BIGINT|-|-\nday|5|DATE?|-|-\n" + aggregates},
      {"SELECT * FROM quilm.functions.top(quilm.models.base) passing plain as (SELECT $",
       "id|5|BIGINT|-|-\nday|5|DATE?|-|-"},
      {"SELECT * FROM quilm.functions.top(quilm.models.base) PASSING win AS ($", aggregates},
      {"SELECT * FROM quilm.functions.top(quilm.models.base) PASSING gone AS ($", aggregates},
      {"SELECT * FROM quilm.functions.top(quilm.models.base) PASSING keep AS ($", ""},
      {"SELECT * FROM quilm.functions.top(quilm.models.base) PASSING t AS ($", ""},
      {"SELECT * FROM quilm.functions.top(quilm.models.base) PASSING n AS ($", ""},
      {"SELECT * FROM quilm.functions.top(quilm.models.base) PASSING other AS ($", ""},
      {"SELECT * FROM quilm.functions.bad(quilm.models.base) PASSING s AS ($", aggregates},
      {"SELECT * FROM quilm.functions.missing(quilm.models.base) PASSING pick AS ($", ""},
  };
  expect_items(project, cases);
}

}  // namespace
}  // namespace quilm::features
