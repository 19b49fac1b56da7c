// Hover over a small project: the texts of models, sources (declared and undefined), seeds,
// parameters of definitions and calls of functions, and where the cursor finds nothing.
#include "features/hover.hpp"

#include "features/tests/feature_test_util.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quilm::features {
namespace {

using db::test_support::TestProject;
using test_support::kSources;
using test_support::marked;

// One hover probe: the text given to src/models/report.sql with "$" at the cursor, and the exact
// hover text expected there. std::nullopt means hover must answer nothing.
struct HoverCase {
  std::string text;  // of src/models/report.sql, "$" at the cursor
  std::optional<std::string> expected;
};

// All cases reuse one project and overwrite the same model report, so every case sees the same
// orders, up, span and lib models and the countries seed.
TEST(Hover, TextsOfWhatTheCursorIsOn) {
  // The expected hover for seeds.countries lists code as TEXT and population as INTEGER, the two
  // columns of this file's header.
  TestProject project(kSources, {{"src/seeds/countries.csv", "code,population\nfr,67\n"}});
  project.model("orders",
                "SELECT id, id + 1 AS next, amount, CAST(NULL AS INTEGER) AS maybe, * "
                "FROM quilm.sources.raw.orders");
  // up takes id from orders, which reads the declared source, so hovering on up reports id as
  // INTEGER? from orders.id and lists id of orders under Requires.
  project.model("up", "SELECT id FROM quilm.models.orders");
  // span's CASE reads the aliases lo and hi defined earlier in its own select list, so only id is
  // expected under Requires.
  project.model("span",
                "SELECT min(id) AS lo, max(id) AS hi, CASE WHEN lo = hi THEN 1 END AS one\n"
                "FROM quilm.models.orders");
  // lib holds one definition with a typed parameter and one without. The cases call them as
  // quilm.functions.add_one and quilm.functions.untyped.
  project.model("lib",
                "quilm.define add_one(x: Expr<INTEGER>) -> Expr<INTEGER> AS (x + 1)\n"
                "quilm.define untyped(x) -> Expr<INTEGER> AS (x)");
  // Where "$" sits matters. In "quilm.sources.raw.ord$ers" the cursor inside the name still finds
  // the source. Inside "model$s" and "r$aw" the cursor is on a partial path and finds nothing.
  const std::vector<HoverCase> cases = {
      {"SELECT * FROM quilm.models.up$",
       "**Model: up**\n\n| Column | Type | Source |\n|--------|------|--------|\n"
       "| `id` | `INTEGER?` | from `orders.id` |\n\n**Requires:**\n- `id` (`INTEGER?`) from "
       "`orders`\n"},
      // Its own aliases read later in its select list are not required of its input.
      {"SELECT * FROM quilm.models.span$",
       "**Model: span**\n\n| Column | Type | Source |\n|--------|------|--------|\n"
       "| `lo` | `INTEGER?` | `min(id)` |\n| `hi` | `INTEGER?` | `max(id)` |\n"
       "| `one` | `SMALLINT?` | `CASE WHEN lo = hi THEN 1 END` |\n\n**Requires:**\n"
       "- `id` (`INTEGER?`) from `orders`\n"},
      {"SELECT * FROM quilm.models.nothing$", std::nullopt},
      {"SELECT * FROM quilm.model$s", std::nullopt},
      {"SELECT * FROM quilm.sources.raw.ord$ers",
       "**Source: raw.orders**\n\nOne row per order\n\nColumns:\n- `id` (INTEGER) - Order key\n"
       "- `note`\n"},
      {"SELECT * FROM quilm.sources.raw.empty$",
       "**Source: raw.empty**\n\n*(No column definitions)*\n"},
      {"SELECT * FROM quilm.sources.raw.missing$",
       "**Source: raw.missing**\n\n\u26a0\ufe0f *Undefined source*"},
      {"SELECT * FROM quilm.sources.r$aw", std::nullopt},
      {"SELECT * FROM quilm.seeds.countries$",
       "**Seed: seeds.countries**\n\nColumns:\n- `code` (TEXT)\n- `population` (INTEGER)\n"},
      {"quilm.define f(a$: Expr<INTEGER>, b) -> Expr<INTEGER> AS (a)",
       "**`a`** (parameter of `f`)\n\n`a: Expr<INTEGER>`"},
      {"quilm.define f(a: Expr<INTEGER>, b$) -> Expr<INTEGER> AS (a)",
       "**`b`** (parameter of `f`)\n\n`b: unknown`"},
      {"SELECT quilm.functions.add_one$(1)", "`add_one` `-> Expr<INTEGER>`"},
      {"SELECT quilm.functions.untyped$(1)", std::nullopt},
      // The innermost call under the cursor answers, even when it has nothing to say.
      {"SELECT quilm.functions.untyped(quilm.functions.add_one$(1))",
       "`add_one` `-> Expr<INTEGER>`"},
      {"SELECT quilm.functions.add_one(quilm.functions.untyped$(1))", std::nullopt},
      // A PASSING name shows the parameter's type as written; a name it lacks is unknown.
      {"SELECT * FROM quilm.functions.add_one(1) PASSING x$ AS (2)",
       "**`x`** (parameter of `add_one`)\n\n`x: Expr<INTEGER>`"},
      {"SELECT * FROM quilm.functions.add_one(1) PASSING z$z AS (2)",
       "**`zz`** (parameter of `add_one`)\n\n`zz: unknown`"},
      {"SELECT * FROM quilm.functions.add_one(1) PASSING x AS ($2)", std::nullopt},
      {"quilm.define f(a$: Expr<NOPE>) AS (a)", "**`a`** (parameter of `f`)\n\n`a: unknown`"},
      {"quilm.extern e(a$: Expr<INTEGER>) -> Expr<INTEGER>", std::nullopt},
      {"SELECT 1$", std::nullopt},
  };
  // Each case replaces report's text before hovering, so no case sees an earlier case's text.
  // Streaming c.text names the failing case.
  for (const HoverCase& c : cases) {
    const test_support::Marked m = marked(c.text);
    project.model("report", m.text);
    // m.cursor is the byte offset where "$" stood. For "SELECT 1$" that is 8, right after the
    // literal.
    EXPECT_EQ(hover(project.db(), project.root() / "src/models/report.sql", m.cursor), c.expected)
        << c.text;
  }
  // Only the model named lib was written, nothing at lib.py, and hover on that path at offset 0
  // answers nothing.
  EXPECT_EQ(hover(project.db(), project.root() / "src/models/lib.py", 0), std::nullopt);
}

// Calls model_hover_text on a hand-built schema, with no project, so each column origin and each
// type state renders its own row.
TEST(Hover, ModelTable) {
  const auto column = [](std::string name, std::string expr, db::ColumnOrigin origin,
                         std::optional<typing::ExprType> type) {
    return std::pair(db::Column(name, expr, origin, {}), std::move(type));
  };
  // The long expression is a quote, 198 x's, the two-byte é and a closing quote: 202 bytes. The
  // expected cell keeps the quote and the x's (199 bytes) and cuts before é rather than splitting
  // it.
  const std::vector<std::pair<db::Column, std::optional<typing::ExprType>>> columns = {
      column("id", "id", {db::ColumnOrigin::Computed{}},
             typing::ExprType{types::SqlType{types::SqlType::Integer{}}, false}),
      column("total", "a + b", {db::ColumnOrigin::Computed{}},
             typing::ExprType{types::SqlType{types::SqlType::Integer{}}, true}),
      column("q", "t.q", {db::ColumnOrigin::Qualifier{"t"}}, std::nullopt),
      column("n", "n", {db::ColumnOrigin::NoOrigin{}}, std::nullopt),
      // A long expression is cut, never inside a character.
      column("long", "'" + std::string(198, 'x') + "\xc3\xa9'", {db::ColumnOrigin::Computed{}},
             std::nullopt),
  };
  checks::ResolvedSchema schema;
  // schema only points into columns, so columns must outlive the model_hover_text call.
  for (const auto& [c, type] : columns) schema.columns.push_back({&c, &type});
  // An unresolved star over upstream adds the "plus columns from" list after the table.
  schema.unresolved = {db::StarItem{"upstream", {}, {}, {}}};
  // An input with a name but no columns prints the Requires heading with no rows under it.
  checks::InputConstraint input;
  input.name = "orders";
  EXPECT_EQ(model_hover_text("m", schema, {input}),
            "**Model: m**\n\n| Column | Type | Source |\n|--------|------|--------|\n"
            "| `id` | `INTEGER` | computed |\n"
            "| `total` | `INTEGER?` | `a + b` |\n"
            "| `q` | *unknown* | from `t` |\n"
            "| `n` | *unknown* | - |\n"
            "| `long` | *unknown* | `'" + std::string(198, 'x') + "\u2026` (202 bytes) |\n"
            "\n*...plus columns from:*\n- `upstream`\n"
            "\n**Requires:**\n");
}

// A generated model's millions of columns would make a table no editor shows: a thousand are
// listed, the rest counted, and so are the columns it requires of its inputs.
TEST(Hover, ModelTableListsAThousandColumnsAndCountsTheRest) {
  // Two past the limit, so exactly 2 columns and 2 requirements are left to be counted.
  const std::size_t count = kMaxHoverColumns + 2;
  // Sized once before any pointer is taken, because growing the vector afterwards could move the
  // columns that schema points at.
  std::vector<db::Column> columns(count);
  checks::ResolvedSchema schema;
  // One empty type is shared by every row, so each row's type shows as unknown.
  const std::optional<typing::ExprType> untyped;
  checks::InputConstraint input;
  input.name = "up";
  for (std::size_t i = 0; i < count; ++i) {
    columns[i].set_name("c" + std::to_string(i));
    schema.columns.push_back({&columns[i], &untyped});
    input.columns.insert_or_assign("r" + std::to_string(i), checks::ColumnRequirement{});
  }
  const std::string text = model_hover_text("m", schema, {input});
  // Names start at c0, so the last listed row is c(kMaxHoverColumns - 1) and c(kMaxHoverColumns)
  // must be absent.
  const std::string last_row = "| `c" + std::to_string(kMaxHoverColumns - 1) + "` |";
  EXPECT_NE(text.find(last_row), std::string::npos);
  EXPECT_EQ(text.find("| `c" + std::to_string(kMaxHoverColumns) + "` |"), std::string::npos);
  // The table's last row is followed by the count of the 2 left-over columns, then Requires
  // starting with r0.
  EXPECT_NE(text.find("|\n\n*...and 2 more columns*\n\n**Requires:**\n- `r0` from `up`\n"),
            std::string::npos);
  const std::string tail = "- `r" + std::to_string(kMaxHoverColumns - 1) +
                           "` from `up`\n- *...and 2 more*\n";
  // On failure, only the last 200 bytes are printed, enough to show the tail.
  EXPECT_TRUE(text.ends_with(tail)) << text.substr(text.size() - 200);
}

}  // namespace
}  // namespace quilm::features
