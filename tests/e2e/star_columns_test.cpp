// The columns of a model whose select list is a star over its own relations (CTEs, derived tables,
// joins of them), through the real binary: what its readers' checks find, what a table function
// called with such a CTE gives, and what the hover of a model credits each column to.
#include "e2e.hpp"

#include <string>
#include <utility>
#include <vector>

namespace quilm::e2e {
namespace {

// Files written below src/ of a project with `paths: [src]` before the server starts: models in
// src/models/ are quilm.models.<name>.
using Files = std::vector<std::pair<std::string, std::string>>;

struct Project : ProjectSession {
  explicit Project(const Files& files) {
    dir.file("proj/quilm.yml",
             "name: shop\npaths: [src]\ntargets:\n  dev: {type: duckdb, schema: main}\n");
    dir.file("proj/sources.yml",
             "sources:\n  raw:\n    tables:\n"
             "      t:\n        columns:\n"
             "          - {name: id, type: INTEGER}\n          - {name: name, type: VARCHAR}\n"
             "      orders:\n        columns:\n"
             "          - {name: id, type: INTEGER}\n          - {name: customer_id, type: "
             "INTEGER}\n"
             "      customers:\n        columns:\n"
             "          - {name: id, type: INTEGER}\n          - {name: name, type: VARCHAR}\n"
             "      bare:\n");
    dir.file("proj/src/seeds/country_codes.csv", "code,status\nFR,1\n");
    dir.file("proj/src/seeds/country_codes.yml",
             "columns:\n  - {name: code, type: VARCHAR}\n  - {name: status, type: VARCHAR}\n");
    for (const auto& [relative, text] : files) dir.file("proj/src/" + relative, text);
    start();
  }

  std::string hover(const std::string& relative, int line, int character) {
    const std::optional<Json> response = client.wait_response(
        client.request("textDocument/hover", position_params(uri(relative), line, character)), 30s);
    EXPECT_TRUE(response);
    if (!response || !(*response)["result"].is_object()) return "";
    return (*response)["result"]["contents"]["value"].get<std::string>();
  }
};

// A reader of quilm.models.up: account_id must be an INTEGER, name known, nope undeclared.
const std::string kReader = "select u.account_id + 1 as n, u.name, u.nope\nfrom quilm.models.up u";
const std::vector<std::string> kReaderFindsUpColumns = {
    "2 cannot-infer-type 0:38-0:44 Could not infer type for column 'nope'. Consider adding an "
    "explicit CAST.",
    "1 undeclared-column 0:38-0:44 Column 'nope' not found in model 'up'",
};

TEST(StarColumns, AStarOverTheModelsOwnRelationsStandsForTheirColumns) {
  struct Case {
    const char* name;
    Files upstream;
  };
  const char* const renamed = "select id as account_id, name from quilm.sources.raw.t";
  const std::vector<Case> cases = {
      {"a CTE", {{"models/up.sql", "with r as (" + std::string(renamed) + ") select * from r"}}},
      {"a CTE by its alias, qualified",
       {{"models/up.sql", "with base as (" + std::string(renamed) + ") select b.* from base b"}}},
      {"a derived table", {{"models/up.sql", "select * from (" + std::string(renamed) + ") d"}}},
      {"a join of CTEs",
       {{"models/up.sql",
         "with a as (select id as account_id from quilm.sources.raw.t),\n"
         "b as (select id, name from quilm.sources.raw.t)\n"
         "select * from a join b on a.account_id = b.id"}}},
      {"a chain of CTEs, the first one importing a source",
       {{"models/up.sql",
         "with src as (select * from quilm.sources.raw.t),\n"
         "renamed as (select id as account_id, name from src),\n"
         "final as (select * from renamed)\nselect * from final"}}},
      {"a chain of models, each ending with select * from final",
       {{"models/mid.sql",
         "with src as (select * from quilm.sources.raw.t),\n"
         "final as (select id as account_id, name from src)\nselect * from final"},
        {"models/up.sql",
         "with m as (select * from quilm.models.mid),\n"
         "final as (select m.* from m)\nselect * from final"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Project p(c.upstream);
    EXPECT_EQ(p.open("models/reader.sql", kReader), kReaderFindsUpColumns);
  }
}

TEST(StarColumns, ModelsReadingEachOtherThroughStarsOverCtesStillSettle) {
  Project p({{"models/a.sql", "with f as (select * from quilm.models.b) select * from f"},
             {"models/b.sql", "with f as (select * from quilm.models.a) select * from f"}});
  EXPECT_EQ(p.open("models/a.sql", "with f as (select * from quilm.models.b) select * from f"),
            std::vector<std::string>());
}

TEST(StarColumns, ATableFunctionCalledWithACteThatReadsAModel) {
  Project p(
      {{"functions/lib.sql", "quilm.define keep(t: TableExpr) -> TableExpr AS (SELECT * FROM t)\n"},
       {"models/base.sql", "select id as account_id, name from quilm.sources.raw.t"}});
  // The call's columns are the CTE's, typed: the sum is an INTEGER, so nothing cannot be typed.
  EXPECT_EQ(p.open("models/up.sql",
                   "with c as (select * from quilm.models.base)\n"
                   "select k.account_id + 1 as n, k.name from quilm.functions.keep(c) k"),
            std::vector<std::string>());
}

TEST(StarColumns, TheHoverOfAModelCreditsEachColumnToItsOwnRelation) {
  struct Case {
    const char* name;
    std::string up;
    std::string rows;  // the table's rows the hover shows
  };
  const std::vector<Case> cases = {
      {"joined sources",
       "select o.id, c.name, customer_id\nfrom quilm.sources.raw.orders o\n"
       "join quilm.sources.raw.customers c on c.id = o.customer_id",
       "| `id` | `INTEGER?` | from `orders.id` |\n"
       "| `name` | `VARCHAR?` | from `customers.name` |\n"
       "| `customer_id` | `INTEGER?` | - |\n"},
      {"a star over a CTE",
       "with r as (select id as account_id, name from quilm.sources.raw.t) select * from r",
       "| `account_id` | `INTEGER?` | from `r.account_id` |\n"
       "| `name` | `VARCHAR?` | from `r.name` |\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Project p(Files{{"models/up.sql", c.up}});
    p.open("models/reader.sql", "select * from quilm.models.up");
    const std::string text = p.hover("models/reader.sql", 0, 22);
    EXPECT_NE(text.find("|--------|------|--------|\n" + c.rows), std::string::npos) << text;
  }
}

// A star over a seed or a declared source table stands for its columns, as one over a CTE does:
// the readers' checks, hover and completion find them; a star over a table declaring no columns
// leaves the model's columns unknown, never missing.
TEST(StarColumns, AStarOverASeedOrASourceTableStandsForItsColumns) {
  struct Case {
    const char* up;
    const char* reader;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"select * from quilm.seeds.country_codes",
       "select m.code, m.nope from quilm.models.up m where m.status = 1",
       {"2 cannot-infer-type 0:15-0:21 Could not infer type for column 'nope'. Consider adding an "
        "explicit CAST.",
        "1 undeclared-column 0:15-0:21 Column 'nope' not found in model 'up'",
        "2 type-mismatch 0:51-0:59 Column 'status' from 'up' has type VARCHAR but is used where "
        "SMALLINT is expected"}},
      {"select *, 2 as x from quilm.seeds.country_codes",
       "select m.code, m.x from quilm.models.up m",
       {}},
      {"select k.* from quilm.sources.raw.customers k",
       "select m.name, m.nope from quilm.models.up m",
       {"2 cannot-infer-type 0:15-0:21 Could not infer type for column 'nope'. Consider adding an "
        "explicit CAST.",
        "1 undeclared-column 0:15-0:21 Column 'nope' not found in model 'up'"}},
      {"select *, 1 as one from quilm.sources.raw.bare",
       "select m.one, m.code + 1 as n from quilm.models.up m",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.up);
    Project p(Files{{"models/up.sql", c.up}});
    EXPECT_EQ(p.open("models/reader.sql", c.reader), c.expected);
  }

  Project p(Files{{"models/up.sql", "select * from quilm.seeds.country_codes"}});
  const std::string reader = "select m. from quilm.models.up m";
  p.open("models/reader.sql", reader);
  EXPECT_EQ(p.completion_labels("models/reader.sql", 0, 9),
            (std::vector<std::string>{"code", "status"}));
  const std::string text = p.hover("models/reader.sql", 0, 27);
  EXPECT_NE(text.find("| `code` | `VARCHAR?` |"), std::string::npos) << text;
}

// A qualifier names its relation and only it, and an unqualified column is looked up among the
// relations the query reads.
TEST(StarColumns, AQualifierNamesItsRelationOnly) {
  Project p(Files{{"models/up.sql", "select orders.*, 1 as one from quilm.sources.raw.t"}});
  EXPECT_EQ(p.open("models/cte.sql",
                   "with w as (select o.id from quilm.sources.raw.orders o)\n"
                   "select w.id, w.customer_id from w"),
            (std::vector<std::string>{
                "2 cannot-infer-type 1:13-1:26 Could not infer type for column 'customer_id'. "
                "Consider adding an explicit CAST.",
                "1 undeclared-column 1:13-1:26 Column 'customer_id' not found in CTE 'w'"}));
  EXPECT_EQ(p.open("models/unread.sql", "select id, customer_id from quilm.sources.raw.t"),
            (std::vector<std::string>{
                "2 cannot-infer-type 0:11-0:22 Could not infer type for column 'customer_id'. "
                "Consider adding an explicit CAST.",
                "1 undeclared-column 0:11-0:22 Column 'customer_id' not found in any source, "
                "model, or CTE"}));
  // orders.* names no FROM item: up's columns are unknown, not those of the source table orders.
  EXPECT_EQ(p.open("models/reader.sql", "select u.one, u.customer_id from quilm.models.up u"),
            (std::vector<std::string>{
                "2 cannot-infer-type 0:14-0:27 Could not infer type for column 'customer_id'. "
                "Consider adding an explicit CAST."}));
}

// Completion after a model's alias and go-to-definition of a column read through it reach the
// columns of a model ending `select * from final`.
TEST(StarColumns, CompletionAndDefinitionThroughAStarOverFinal) {
  const std::string up =
      "with src as (select * from quilm.sources.raw.t),\n"
      "final as (select id as account_id, name from src)\nselect * from final";
  Project p(Files{{"models/up.sql", up}});
  const std::string reader = "select u.account_id, u. from quilm.models.up u";
  p.open("models/reader.sql", reader);
  EXPECT_EQ(p.completion_labels("models/reader.sql", 0, 23),
            (std::vector<std::string>{"account_id", "name"}));
  // The select item of final that makes the column.
  EXPECT_EQ(p.ask("textDocument/definition", "models/reader.sql", 0, 12),
            (Json{{"uri", p.uri("models/up.sql")},
                  {"range",
                   {{"start", {{"line", 1}, {"character", 17}}},
                    {"end", {{"line", 1}, {"character", 33}}}}}}));
}

}  // namespace
}  // namespace quilm::e2e
