// Calls of quilm.functions through the real binary: a problem inside a called function's body is
// published at the call, with the frames of the expansion in `data` and a related location in the
// file that defines the function.
#include "e2e.hpp"

#include <string>
#include <vector>

namespace quilm::e2e {
namespace {

Json range(int line, int start, int end) {
  return {{"start", {{"line", line}, {"character", start}}},
          {"end", {{"line", line}, {"character", end}}}};
}

// The configuration of the test project below the temp dir's `proj`.
const std::string kConfig =
    "name: shop\npaths: [src]\ntargets:\n  dev: {type: duckdb, schema: main}\n";

// Initialises `client` on the temp dir as an editor does, up to the registration of its watchers.
void initialize_on(Server& client, const TempDir& dir) {
  ASSERT_TRUE(initialize_folders(client, Json::array({workspace_folder(dir.root())})));
  client.notify("initialized", Json::object());
  ASSERT_TRUE(client.wait_notification("client/registerCapability"));
}

// Opens `relative` below the project with `text`; the diagnostics published for it.
Json open_in(Server& client, const TempDir& dir, const std::string& relative,
             const std::string& text) {
  const std::string uri = file_uri(dir.root() / "proj" / relative);
  client.notify("textDocument/didOpen", did_open(uri, text));
  auto message = wait_publication(client, uri);
  EXPECT_TRUE(message) << relative;
  return message ? (*message)["params"]["diagnostics"] : Json();
}

TEST(FunctionCalls, AnErrorInsideAnExpandedBodyIsPublishedAtTheCall) {
  TempDir dir;
  dir.file("proj/quilm.yml", kConfig);
  Server client = start_server();
  ASSERT_NO_FATAL_FAILURE(initialize_on(client, dir));

  const auto open = [&](const std::string& relative, const std::string& text) {
    return open_in(client, dir, relative, text);
  };
  const std::string functions_uri = file_uri(dir.root() / "proj/src/functions/tables.sql");
  EXPECT_EQ(open("src/functions/tables.sql",
                 "quilm.define pick(t: TableExpr) -> TableExpr AS\n  (SELECT bogus FROM t)\n"),
            Json::array());
  EXPECT_EQ(open("src/models/orders.sql", "SELECT CAST(1 AS INTEGER) AS id"), Json::array());

  const std::string line = "in expansion of `pick`, `t: TableExpr` was bound to ";
  const Json expected = Json::array({Json{
      {"range", range(1, 5, 25)},
      {"severity", 1},
      {"code", "unknown-identifier"},
      {"source", "quilm"},
      {"message",
       "Unknown identifier `bogus` \u2014 not a parameter or in any enclosing scope\n" + line},
      {"relatedInformation",
       Json::array({Json{{"location", {{"uri", functions_uri}, {"range", range(0, 13, 17)}}},
                         {"message", line}}})},
      {"data",
       {{"frames",
         Json::array({Json{{"boundType", ""}, {"function", "pick"}, {"param", "t: TableExpr"}}})},
        {"kind", "expansion-frames"}}},
  }});
  EXPECT_EQ(
      open("src/models/daily.sql", "SELECT *\nFROM quilm.functions.pick(quilm.models.orders) p"),
      expected);
}

// In the file that defines it, a table parameter handed on to another table function is a table
// of unknown columns; one error at the bottom of a diamond of calls is published once per call,
// not once per path to it.
TEST(FunctionCalls, FunctionFilesPublishWhatTheirCallsReach) {
  TempDir dir;
  dir.file("proj/quilm.yml", kConfig);
  dir.file("proj/src/models/orders.sql", "SELECT CAST(1 AS INTEGER) AS id");
  Server client = start_server();
  ASSERT_NO_FATAL_FAILURE(initialize_on(client, dir));
  const auto open = [&](const std::string& relative, const std::string& text) {
    return compact(open_in(client, dir, relative, text));
  };
  EXPECT_EQ(open("src/functions/handed.sql",
                 "quilm.define tg(t: TableExpr) -> TableExpr AS (SELECT id FROM t)\n"
                 "quilm.define tw(t: TableExpr) -> TableExpr AS "
                 "(SELECT id FROM quilm.functions.tg(t))\n"),
            std::vector<std::string>{});
  EXPECT_EQ(open("src/models/handed.sql", "SELECT id FROM quilm.functions.tw(quilm.models.orders)"),
            std::vector<std::string>{});

  // Twelve levels of two functions, each reading both of the next level's; the bottom `a` calls
  // a function that does not exist.
  std::string diamond;
  constexpr int kLevels = 12;
  for (int level = 0; level < kLevels; ++level) {
    for (const char* side : {"a", "b"}) {
      const std::string next = std::to_string(level + 1);
      diamond += "quilm.define " + std::string(side) + "_" + std::to_string(level) +
                 "(t: TableExpr) -> TableExpr AS (";
      if (level + 1 < kLevels) {
        diamond += "SELECT * FROM quilm.functions.a_" + next + "(t) x JOIN quilm.functions.b_" +
                   next + "(t) y ON true)\n";
      } else {
        diamond += std::string("SELECT * FROM t") +
                   (side[0] == 'a' ? " WHERE quilm.functions.nope(1)" : "") + ")\n";
      }
    }
  }
  // One each for the bottom `a`'s own call, the two calls of the bottom `a` and the four calls of
  // each level above the bottom's: every call in a body that leads to the error.
  EXPECT_EQ(open("src/functions/diamond.sql", diamond).size(),
            std::size_t{1 + 2 + 4 * (kLevels - 2)});
  const std::vector<std::string> at_call =
      open("src/models/top.sql", "SELECT * FROM quilm.functions.a_0(quilm.models.orders)");
  ASSERT_EQ(at_call.size(), 1u);
  EXPECT_EQ(at_call[0].substr(0, at_call[0].find('\n')),
            "1 unknown-quilm-fn 0:14-0:33 Unknown function `quilm.functions.nope`");
}

// A finding at the bottom of a chain of twenty calls: the six outermost and the six innermost
// expansions, and in their place one line and one related entry saying how many are left out, at
// the name of the outermost of them.
TEST(FunctionCalls, ALongChainSaysHowManyExpansionsItLeavesOut) {
  TempDir dir;
  dir.file("proj/quilm.yml", kConfig);
  Server client = start_server();
  ASSERT_NO_FATAL_FAILURE(initialize_on(client, dir));
  std::string chain;
  for (int i = 0; i < 19; ++i) {
    chain += "quilm.define f" + std::to_string(i) + "(x) AS (quilm.functions.f" +
             std::to_string(i + 1) + "(x))\n";
  }
  chain += "quilm.define f19(x) AS (x + nosuch)\n";
  open_in(client, dir, "src/functions/chain.sql", chain);
  const Json found =
      open_in(client, dir, "src/models/deep.sql", "SELECT quilm.functions.f0(1) AS v");
  ASSERT_EQ(found.size(), 1u);
  const std::string omitted = "\u2026 8 expansions omitted";
  std::vector<std::string> lines;
  std::string message = found[0]["message"];
  for (std::size_t start = 0, end = 0; end != std::string::npos; start = end + 1) {
    end = message.find('\n', start);
    lines.push_back(message.substr(start, end - start));
  }
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_TRUE(lines[6].starts_with("in expansion of `f5`,")) << lines[6];
  EXPECT_EQ(lines[7], omitted);
  EXPECT_TRUE(lines[8].starts_with("in expansion of `f14`,")) << lines[8];
  const Json& related = found[0]["relatedInformation"];
  ASSERT_EQ(related.size(), 13u);
  EXPECT_EQ(related[6], (Json{{"location",
                               {{"uri", file_uri(dir.root() / "proj/src/functions/chain.sql")},
                                {"range", range(6, 13, 15)}}},
                              {"message", omitted}}));
  EXPECT_EQ(found[0]["data"]["frames"].size(), 12u);
  EXPECT_EQ(found[0]["data"]["omittedFrames"], 8);
  EXPECT_EQ(found[0]["data"]["omittedAt"], 6);
}

// Numbers widen into DOUBLE and into a DECIMAL with room for them, a bounded VARCHAR into VARCHAR,
// in returns and in arguments alike; narrowing stays a mismatch.
TEST(FunctionCalls, WideningSatisfiesDeclaredTypesNarrowingDoesNot) {
  TempDir dir;
  dir.file("proj/quilm.yml", kConfig);
  Server client = start_server();
  ASSERT_NO_FATAL_FAILURE(initialize_on(client, dir));
  const auto open = [&](const std::string& relative, const std::string& text) {
    return compact(open_in(client, dir, relative, text));
  };
  EXPECT_EQ(open("src/functions/money.sql",
                 "quilm.define pct(x: Expr<INTEGER>) -> Expr<DOUBLE> AS (x / 100.0)\n"
                 "quilm.define code(s: Expr<VARCHAR>) -> Expr<VARCHAR> AS (CAST(s AS VARCHAR(2)))\n"
                 "quilm.define cents(x: Expr<DECIMAL(12,2)>) -> Expr<DECIMAL(10,2)> AS (x)\n"),
            (std::vector<std::string>{
                "1 return-type-mismatch 2:70-2:71 Return type mismatch: declared `-> "
                "Expr<DECIMAL(10,2)>` but body evaluates to `DECIMAL(12,2)`"}));
  EXPECT_EQ(
      open("src/models/shares.sql",
           "SELECT quilm.functions.pct(1) AS a, quilm.functions.cents(2.5) AS b,\n"
           "  quilm.functions.code('ab') AS c, quilm.functions.cents(CAST(1 AS BIGINT)) AS d"),
      (std::vector<std::string>{
          "1 arg-type-mismatch 1:57-1:74 Argument `CAST(1 AS BIGINT)` has type `BIGINT`, "
          "which does not satisfy parameter `x: DECIMAL(12,2)` of `cents`"}));
}

// Every code a call can raise, through the binary: a project whose `functions` folder defines the
// functions, and one model per case that calls them.
const char* kCalled =
    "quilm.define add_int(a: Expr<INTEGER>, b: Expr<INTEGER>) -> Expr<INTEGER> AS (a + b)\n"
    "quilm.define need_id(t: TableExpr<{id: INTEGER}>) -> TableExpr AS (SELECT id FROM t)\n"
    "quilm.define scaled(t: TableExpr, amount: Expr<INTEGER>) -> TableExpr AS "
    "(SELECT amount FROM t)\n"
    "quilm.define small(r: Expr<Struct<{amount: INTEGER}>>) -> Expr<INTEGER> AS (1)\n"
    "quilm.define counted(r: Expr<Struct<{n: INTEGER}>>) -> Expr<INTEGER> AS (1)\n"
    "quilm.define total(t: TableExpr, m: SelectItems<Agg>) -> TableExpr AS (SELECT m FROM t)\n"
    "quilm.define narrow(t: TableExpr, p: Expr<BOOLEAN, t>) -> TableExpr AS\n"
    "  (SELECT id FROM t WHERE p GROUP BY id HAVING p)\n"
    "quilm.define every(t: TableExpr) -> TableExpr AS (SELECT * FROM t)\n"
    "quilm.define handed(t: TableExpr) -> TableExpr AS (SELECT * FROM quilm.functions.need_id(t))\n"
    "---\nprovenance:\n  id: [id]\n---\n"
    "quilm.define kept(t: TableExpr) -> TableExpr AS (SELECT id FROM t)\n";

TEST(FunctionCalls, EveryCallCodeWithItsTextAndRange) {
  TempDir dir;
  dir.file("proj/quilm.yml", kConfig + "unstable_schema: true\n");
  dir.file("proj/src/functions/lib.sql", kCalled);
  dir.file("proj/src/models/orders.sql",
           "SELECT CAST(1 AS INTEGER) AS id, CAST(2 AS BIGINT) AS amount, 'x' AS label");
  dir.file("proj/src/models/wide.sql", "SELECT CAST(1 AS BIGINT) AS id");
  Server client = start_server();
  ASSERT_NO_FATAL_FAILURE(initialize_on(client, dir));

  struct Case {
    std::string text;  // of one model
    std::vector<std::string> expected;
  };
  // The line a wrapped diagnostic's message ends with, and the frames it carries.
  const auto expanded = [](const std::string& function, const std::string& bindings) {
    return "\nin expansion of `" + function + "`, `" + bindings + "` was bound to  [in " +
           function + "]";
  };
  const std::string shadows =
      "2 parameter-shadows-column 0:14-0:36 Parameter `amount` shadows a column of the same name "
      "in the caller-supplied table schema. Inside the body, the bare identifier resolves to the "
      "parameter; use a qualified reference (e.g. `<table>.amount`) to access the column.";
  const std::vector<Case> cases = {
      {"SELECT quilm.functions.nope(1) AS v",
       {"1 unknown-quilm-fn 0:7-0:27 Unknown function `quilm.functions.nope`"}},
      {"SELECT quilm.functions.add_int(1) AS v",
       {"1 missing-argument 0:7-0:30 Missing required argument `b` for `quilm.functions.add_int`"}},
      {"SELECT quilm.functions.add_int(1, 2) PASSING c AS (3) AS v",
       {"1 unknown-passing-parameter 0:45-0:46 PASSING clause names `c` which is not a parameter "
        "of `quilm.functions.add_int`"}},
      {"SELECT quilm.functions.add_int(CAST(1 AS BIGINT), 2) AS v",
       {"1 arg-type-mismatch 0:31-0:48 Argument `CAST(1 AS BIGINT)` has type `BIGINT`, which does "
        "not satisfy parameter `a: INTEGER` of `add_int`"}},
      // Built-ins called through the namespace: their own signatures decide.
      {"SELECT quilm.functions.sum('a') AS v",
       {"1 arg-type-mismatch 0:27-0:30 Argument at position 1 has type `TEXT`, which does not "
        "satisfy constraint `Expr<Numeric>` of `quilm.functions.sum`"}},
      {"SELECT quilm.functions.coalesce() AS v",
       {"1 missing-argument 0:7-0:31 `quilm.functions.coalesce` is variadic and requires at least "
        "one argument"}},
      {"SELECT quilm.functions.lower() AS v",
       {"1 missing-argument 0:7-0:28 `quilm.functions.lower` expects at least 1 argument(s), got "
        "0"}},
      {"SELECT quilm.functions.coalesce(1, 'a') AS v",
       {"1 arg-type-mismatch 0:35-0:38 Type variable `T` in `quilm.functions.coalesce` inferred "
        "inconsistently across positions [1, 2]: SMALLINT, TEXT"}},
      // Tables and structs against their requirements.
      {"SELECT * FROM quilm.functions.need_id('orders')",
       {"1 arg-type-mismatch 0:38-0:46 Argument for TableExpr parameter `t` of "
        "`quilm.functions.need_id` must be a table reference, CTE, or subquery \u2014 got "
        "`'orders'`"}},
      {"SELECT * FROM quilm.functions.need_id()",
       {"1 missing-argument 0:14-0:37 Missing required argument `t` for "
        "`quilm.functions.need_id`"}},
      {"SELECT * FROM quilm.functions.need_id((SELECT 1 AS other))",
       {"1 row-requirement-unsatisfied 0:38-0:57 Argument for parameter `t` of "
        "`quilm.functions.need_id` is missing required column `id: INTEGER`"}},
      {"SELECT * FROM quilm.functions.need_id(quilm.models.wide)",
       {"1 row-requirement-unsatisfied 0:38-0:55 Column `id` in argument for parameter `t` of "
        "`quilm.functions.need_id` has type `BIGINT`, expected `INTEGER`"}},
      {"SELECT quilm.functions.small(o) AS v FROM quilm.models.orders o",
       {"1 row-requirement-unsatisfied 0:29-0:30 Field `amount` in struct argument for `r` of "
        "`quilm.functions.small` has type `BIGINT`, expected `INTEGER`"}},
      {"SELECT quilm.functions.counted(o) AS v FROM quilm.models.orders o",
       {"1 row-requirement-unsatisfied 0:31-0:32 Struct argument for `r` of "
        "`quilm.functions.counted` is missing field `n: INTEGER`"}},
      // Defined in another file: the warning marks the call's path.
      {"SELECT * FROM quilm.functions.scaled(quilm.models.orders, 2)", {shadows}},
      // Fragments checked while the body expands, reported at the call.
      {"SELECT * FROM quilm.functions.total(quilm.models.orders, id)",
       {"1 fragment-kind-mismatch 0:14-0:35 Argument for `m` in `total` must be Agg-kind or "
        "higher, but found Scalar-kind expression" +
        expanded("total", "t: TableExpr, m: UNKNOWN")}},
      {"SELECT * FROM quilm.functions.narrow(quilm.models.orders, amount > 1)",
       {"1 annotation-too-wide 0:14-0:36 Annotation `t` for `p` in `narrow` is wider than the "
        "inferred splice context: columns `amount, label` are declared but not available at the "
        "splice point" +
            expanded("narrow", "t: TableExpr, p: BOOLEAN"),
        "1 fragment-column-missing 0:14-0:36 Column `amount` is not available in the splice "
        "context for `p` in `narrow`" +
            expanded("narrow", "t: TableExpr, p: BOOLEAN")}},
      // A body's star stands for the columns of the table handed in, under any name the model
      // gives the call; a table parameter handed on to another function keeps its columns.
      {"SELECT id, label FROM quilm.functions.every(quilm.models.orders)", {}},
      {"SELECT x.id FROM quilm.functions.every(quilm.models.orders) AS x", {}},
      {"WITH c AS (SELECT * FROM quilm.functions.every(quilm.models.orders)) SELECT c.id FROM c",
       {}},
      {"SELECT nope FROM quilm.functions.every(quilm.models.orders)",
       {"1 undeclared-column 0:7-0:11 Column 'nope' not found in any source, model, or CTE"}},
      {"SELECT id FROM quilm.functions.handed(quilm.models.orders)", {}},
      // A filter over a function read in FROM: a hint over the WHERE clause, unless the function
      // declares its provenance.
      {"SELECT *\nFROM quilm.functions.need_id(quilm.models.orders)\nWHERE id > 0",
       {"4 missing-provenance-pushdown-advisory 2:0-2:12 function `need_id` is transparent but "
        "has no declared `provenance:` \u2014 filter pushdown into the function body will be "
        "skipped; add `provenance:` frontmatter to enable this optimisation"}},
      {"SELECT *\nFROM quilm.functions.kept(quilm.models.orders)\nWHERE id > 0", {}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string uri =
        file_uri(dir.root() / ("proj/src/models/m" + std::to_string(i) + ".sql"));
    client.notify("textDocument/didOpen", did_open(uri, c.text));
    const std::optional<Json> message = wait_publication(client, uri);
    ASSERT_TRUE(message) << c.text;
    EXPECT_EQ(compact((*message)["params"]["diagnostics"]), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace quilm::e2e
