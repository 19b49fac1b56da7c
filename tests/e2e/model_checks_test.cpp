// The model checks through the real binary, on a project laid out as `paths: [src]`: references
// that name nothing, a test model used as a table, SQL constructs, and a sources file that cannot
// be read or declares wrong column types.
#include "e2e.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace quilm::e2e {
namespace {

// The codes the model checks raise. Other checks (type inference) may add their own diagnostics to
// the same files; the tests look at these codes only.
const std::set<std::string> kModelCheckCodes = {
    "undefined-model-ref", "undefined-source",      "unsupported-construct",
    "yaml-parse-error",    "source-type-error",     "ambiguous-column",
    "unknown-cast-type",   "unrecognized-function", "window-in-scalar-context",
    "kind-mismatch",       "missing-seed-sidecar",  "parse-error",
};

const char* const kSourcesYml =
    "sources:\n"
    "  shop:\n"
    "    description: The web shop's tables\n"
    "    tables:\n"
    "      orders:\n"
    "        columns:\n"
    "          - name: order_id\n"
    "            type: INTEGER\n"
    "          - name: amount\n"
    "            type: DECIMAL(10,2)\n";
// The list form: not a declaration the map reading accepts, with one column type that is no type.
const char* const kListSourcesYml =
    "sources:\n"
    "  - name: shop\n"
    "    tables:\n"
    "      - name: orders\n"
    "        columns:\n"
    "          - name: amount\n"
    "            type: DECIMAL(10,\n";

// The map form, its columns written as flow entries: YAML ends the second type at the comma.
const char* const kFlowSourcesYml =
    "sources:\n"
    "  shop:\n"
    "    tables:\n"
    "      orders:\n"
    "        columns:\n"
    "          - {name: order_id, type: INTEGER}\n"
    "          - {name: amount, type: DECIMAL(10,2)}\n";

const std::string kStgOrders =
    "select order_id, amount, status, country_code\nfrom quilm.sources.shop.orders\nwhere status = "
    "'paid'\n";
const std::string kCountries =
    "select o.order_id, c.country_name\nfrom quilm.models.staging.stg_orders as o\n"
    "join quilm.seeds.countries as c on c.code = o.country_code\n";
const std::string kTest =
    "---\nmaterialization: test\n---\nselect order_id from quilm.models.staging.stg_orders "
    "where amount < 0\n";
const std::string kReport =
    "select\n"
    "    o.order_id,\n"
    "    amount,\n"
    "    cast(o.amount as MONEYS  ) as amount_money,\n"
    "    fancy_round(o.amount) as rounded\n"
    "from quilm.models.staging.stg_orders as o\n"
    "join quilm.tests.assert_positive as t on t.order_id = o.order_id\n"
    "where row_number() over (order by o.order_id) < 10\n";
const std::string kReportFixed =
    "select\n"
    "    o.order_id,\n"
    "    o.amount,\n"
    "    cast(o.amount as DECIMAL(12, 2)) as amount_money,\n"
    "    round(o.amount) as rounded\n"
    "from quilm.models.staging.stg_orders as o\n"
    "where o.amount > 10\n";
const std::string kPivoted =
    "with refunds as (select * from quilm.sources.shop.refunds)\nselect *\nfrom refunds\n"
    "pivot (sum(amount) for status in ('paid', 'open'))\n";
const std::string kDaily =
    "--- name: daily_orders ---\n"
    "---\n"
    "select order_id from quilm.models.staging.stg_orders\n"
    "--- name: daily_refunds ---\n"
    "---\n"
    "select order_id\n"
    "from quilm.models.staging.stg_refunds\n";

bool is_warning(const std::string& code) {
  return code == "ambiguous-column" || code == "unknown-cast-type" ||
         code == "unrecognized-function" || code == "source-type-error" ||
         code == "missing-seed-sidecar";
}

// One diagnostic as published; line, start and end all zero for the zero range.
Json diagnostic(const std::string& code, int line, int start, int end, const std::string& message,
                const Json& data = nullptr, int end_line = -1) {
  Json d = {{"range",
             {{"start", {{"line", line}, {"character", start}}},
              {"end", {{"line", end_line < 0 ? line : end_line}, {"character", end}}}}},
            {"severity", is_warning(code) ? 2 : 1},
            {"code", code},
            {"source", "quilm"},
            {"message", message}};
  if (!data.is_null()) d["data"] = data;
  return d;
}

const Json kPivotError =
    diagnostic("unsupported-construct", 3, 0, 50,
               "PIVOT is not supported \u2014 output columns depend on data values and cannot be "
               "determined at compile time");

// The diagnostics of a publication with the model checks' codes, in the published order.
Json model_check_diagnostics(const Json& publication) {
  Json kept = Json::array();
  for (const Json& d : publication["params"]["diagnostics"]) {
    if (kModelCheckCodes.contains(d.value("code", ""))) kept.push_back(d);
  }
  return kept;
}

class ModelChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    w.file("shop/quilm.yml",
           "name: shop\ntargets:\n  dev: {type: duckdb, schema: analytics}\npaths: [src]\n");
    w.file("shop/sources.yml", kSourcesYml);
    w.file("shop/src/sources/shop/orders.yml",
           "name: shop.orders\ndescription: One row per order\ncolumns:\n  - name: order_id\n"
           "    type: INTEGER\n  - name: amount\n    type: DECIMAL(10,2)\n  - name: status\n"
           "    type: VARCHAR\n  - name: country_code\n    type: VARCHAR(2)\n");
    w.file("shop/src/seeds/countries.csv", "code,country_name\nFR,France\n");
    w.file("shop/src/seeds/countries.yml",
           "columns:\n  - name: code\n    type: VARCHAR(2)\n  - name: country_name\n");
    w.file("shop/src/seeds/currencies.csv", "code,name\nEUR,Euro\n");
    files["test"] = w.file("shop/src/tests/assert_positive.sql", kTest);
    files["stg_orders"] = w.file("shop/src/models/staging/stg_orders.sql", kStgOrders);
    files["countries"] = w.file("shop/src/models/orders_by_country.sql", kCountries);
    files["report"] = w.file("shop/src/models/report.sql", kReport);
    files["pivoted"] = w.file("shop/src/models/pivoted.sql", kPivoted);
    files["daily"] = w.file("shop/src/models/daily.sql", kDaily);
    sources = w / "shop/sources.yml";

    ASSERT_TRUE(initialize_folders(client, Json::array({workspace_folder(w.root())})));
    client.notify("initialized", Json::object());
    ASSERT_TRUE(client.wait_notification("client/registerCapability"));
  }

  // Opens the file and returns what its publication holds of the model checks.
  Json open(const std::filesystem::path& path, const std::string& text) {
    client.notify("textDocument/didOpen", did_open(file_uri(path), text));
    return published(path);
  }
  Json published(const std::filesystem::path& path) {
    const std::optional<Json> publication = wait_publication(client, file_uri(path));
    EXPECT_TRUE(publication) << path;
    return publication ? model_check_diagnostics(*publication) : Json();
  }

  TempDir w;
  Server client = start_server();
  std::map<std::string, std::filesystem::path> files;
  std::filesystem::path sources;
};

TEST_F(ModelChecks, EachCodeOnceWhereItBelongs) {
  const std::string no_inference = " Type inference unavailable.";
  const Json undefined_refunds = diagnostic(
      "undefined-source", 0, 31, 57, "Undefined source: 'shop.refunds'",
      Json{{"kind", "undefined-source"}, {"sourceName", "shop"}, {"tableName", "refunds"}});
  const std::map<std::string, Json> expected = {
      {"stg_orders", Json::array()},
      {"countries", Json::array()},
      {"test", Json::array()},
      {"report",
       Json::array({
           diagnostic("kind-mismatch", 6, 5, 32,
                      "Cannot reference test 'assert_positive' in a FROM position \u2014 "
                      "quilm.tests.* paths are not valid as TableExpr values"),
           // The type without its blanks, the call at its name.
           diagnostic("unknown-cast-type", 3, 21, 27,
                      "Unknown type 'MONEYS' in CAST expression." + no_inference),
           diagnostic("unrecognized-function", 4, 4, 15,
                      "Function 'fancy_round' is not a recognized SQL function." + no_inference),
           // The condition's node, with the white space around it.
           diagnostic("window-in-scalar-context", 7, 5, 0,
                      "Window function `row_number() over (order by o.order_id) < 10` is not "
                      "allowed in WHERE (only scalar / aggregate expressions are permitted here)",
                      nullptr, 8),
           diagnostic("ambiguous-column", 0, 0, 0,
                      "Column 'amount' is ambiguous - multiple sources in FROM clause. Consider "
                      "using a qualified name (e.g., table.amount)."),
       })},
      {"pivoted", Json::array({undefined_refunds, kPivotError})},
      // The second section's reference, on its host line.
      {"daily",
       Json::array({diagnostic("undefined-model-ref", 6, 5, 37,
                               "Undefined ref: quilm.models.staging.stg_refunds",
                               Json{{"kind", "undefined-ref"}, {"modelName", "stg_refunds"}})})},
  };
  const std::map<std::string, std::string> texts = {
      {"stg_orders", kStgOrders}, {"countries", kCountries}, {"test", kTest},
      {"report", kReport},        {"pivoted", kPivoted},     {"daily", kDaily}};
  for (const auto& [name, text] : texts) {
    SCOPED_TRACE(name);
    EXPECT_EQ(open(files[name], text), expected.at(name));
  }
  // A seed is only advised to pin its schema, and only without a sidecar.
  const auto countries_csv = w / "shop/src/seeds/countries.csv";
  const auto currencies_csv = w / "shop/src/seeds/currencies.csv";
  EXPECT_EQ(open(countries_csv, "code,country_name\nFR,France\n"), Json::array());
  EXPECT_EQ(open(currencies_csv, "code,name\nEUR,Euro\n"),
            Json::array({diagnostic(
                "missing-seed-sidecar", 0, 0, 0,
                "Seed schema is inferred and may drift if the CSV changes \u2014 pin it",
                Json{{"csvPath", currencies_csv.string()},
                     {"kind", "missing-seed-sidecar"},
                     {"sidecarPath", (w / "shop/src/seeds/currencies.yml").string()}})}));

  // Fixing the file clears it.
  client.notify("textDocument/didChange", did_change(file_uri(files["report"]), kReportFixed));
  EXPECT_EQ(published(files["report"]), Json::array());
}

// A change of the sources file republishes every file: with a text the map reading refuses, the
// source path that names nothing blames the sources file, and the path to the table with a wrong
// column type shows it; the declaration restored, both go back.
TEST_F(ModelChecks, ASourcesFileThatCannotBeReadShowsAtTheReferences) {
  for (const char* name : {"stg_orders", "pivoted"}) {
    const std::string text = name == std::string("pivoted") ? kPivoted : kStgOrders;
    client.notify("textDocument/didOpen", did_open(file_uri(files[name]), text));
    ASSERT_TRUE(wait_publication(client, file_uri(files[name])));
  }
  client.backlog().clear();

  client.notify("textDocument/didChange", did_change(file_uri(sources), kListSourcesYml));
  EXPECT_EQ(published(files["stg_orders"]),
            Json::array({diagnostic(
                "source-type-error", 1, 5, 30,
                "Column 'amount' of source 'shop.orders' has an invalid type 'DECIMAL(10,'")}));
  EXPECT_EQ(published(files["pivoted"]),
            Json::array({diagnostic("yaml-parse-error", 0, 31, 57,
                                    "sources: invalid type: sequence, expected a map at line 2 "
                                    "column 3"),
                         kPivotError}));
  client.backlog().clear();

  // The map form with a flow entry YAML splits at its comma: the same warning.
  client.notify("textDocument/didChange", did_change(file_uri(sources), kFlowSourcesYml, 3));
  EXPECT_EQ(published(files["stg_orders"]),
            Json::array({diagnostic(
                "source-type-error", 1, 5, 30,
                "Column 'amount' of source 'shop.orders' has an invalid type 'DECIMAL(10'")}));
  client.backlog().clear();

  client.notify("textDocument/didChange", did_change(file_uri(sources), kSourcesYml, 4));
  EXPECT_EQ(published(files["stg_orders"]), Json::array());
  EXPECT_EQ(published(files["pivoted"]), Json::array({diagnostic("undefined-source", 0, 31, 57,
                                                                 "Undefined source: 'shop.refunds'",
                                                                 Json{{"kind", "undefined-source"},
                                                                      {"sourceName", "shop"},
                                                                      {"tableName", "refunds"}}),
                                                      kPivotError}));
}

// A file that only defines functions names no model: reading it as a table is an undefined
// reference, as for any path that names none; calling its functions is fine.
TEST_F(ModelChecks, AFileOfFunctionsIsNoModel) {
  const std::string functions = "quilm.define cents(x) AS (x * 100)\n";
  EXPECT_EQ(open(w.file("shop/src/functions/money.sql", functions), functions), Json::array());
  EXPECT_EQ(
      open(w / "shop/src/models/priced.sql",
           "select o.order_id\nfrom quilm.functions.money m, quilm.models.staging.stg_orders o"),
      Json::array(
          {diagnostic("undefined-model-ref", 1, 5, 26, "Undefined ref: quilm.functions.money",
                      Json{{"kind", "undefined-ref"}, {"modelName", "money"}})}));
  EXPECT_EQ(open(w / "shop/src/models/cents.sql",
                 "select quilm.functions.cents(o.amount) as c\n"
                 "from quilm.models.staging.stg_orders o"),
            Json::array());
}

// A union of a few hundred partitions, as generators write them, is a long chain, not deep
// nesting: it publishes nothing, and a reader of it sees its columns.
TEST_F(ModelChecks, AUnionOfManyPartitionsIsClean) {
  std::string text;
  for (int i = 0; i < 300; ++i) {
    if (i) text += "\nUNION ALL\n";
    text += "SELECT o.order_id, o.amount FROM quilm.models.staging.stg_orders o WHERE o.order_id = " +
            std::to_string(i);
  }
  const auto partitions = w.file("shop/src/models/partitions.sql", text);
  client.notify("textDocument/didOpen", did_open(file_uri(partitions), text));
  const std::optional<Json> publication = wait_publication(client, file_uri(partitions), 30s);
  ASSERT_TRUE(publication);
  EXPECT_EQ((*publication)["params"]["diagnostics"], Json::array());
  EXPECT_EQ(open(w / "shop/src/models/reader.sql",
                 "SELECT order_id, amount FROM quilm.models.partitions"),
            Json::array());
}

// The sidecar is looked for again whenever the CSV's text is set, and whenever the editor's watcher
// reports it: created, the advice goes; deleted, it comes back.
TEST_F(ModelChecks, ASeedSidecarIsLookedForAgainWhenTheCsvChanges) {
  const auto csv = w / "shop/src/seeds/currencies.csv";
  const auto sidecar = w / "shop/src/seeds/currencies.yml";
  const Json advice = Json::array({diagnostic(
      "missing-seed-sidecar", 0, 0, 0,
      "Seed schema is inferred and may drift if the CSV changes \u2014 pin it",
      Json{{"csvPath", csv.string()},
           {"kind", "missing-seed-sidecar"},
           {"sidecarPath", sidecar.string()}})});
  EXPECT_EQ(open(csv, "code,name\nEUR,Euro\n"), advice);

  w.file("shop/src/seeds/currencies.yml", "columns:\n  - name: code\n");
  client.notify("textDocument/didChange", did_change(file_uri(csv), "code,name\nUSD,Dollar\n"));
  EXPECT_EQ(published(csv), Json::array());

  std::filesystem::remove(sidecar);
  client.notify("textDocument/didChange",
                did_change(file_uri(csv), "code,name\nGBP,Pound\n", 3));
  EXPECT_EQ(published(csv), advice);

  // With no edit of the CSV file: the watcher's report alone republishes it.
  const auto watched = [&](int type) {
    const Json change = Json{{"uri", file_uri(sidecar)}, {"type", type}};
    return Json{{"changes", Json::array({change})}};
  };
  w.file("shop/src/seeds/currencies.yml", "columns:\n  - name: code\n");
  client.notify("workspace/didChangeWatchedFiles", watched(1));
  EXPECT_EQ(published(csv), Json::array());
  std::filesystem::remove(sidecar);
  client.notify("workspace/didChangeWatchedFiles", watched(3));
  EXPECT_EQ(published(csv), advice);
}

// A configuration file without `targets` is reported when the editor is ready; the project loads
// with the default scan path.
TEST(ModelChecksConfiguration, AConfigurationWithoutTargetsIsReported) {
  TempDir w;
  w.file("p/quilm.yml", "name: p\n");
  const auto model = w.file("p/models/a.sql", "select 1 as x\n");
  Server client = start_server();
  ASSERT_TRUE(initialize_folders(client, Json::array({workspace_folder(w / "p")})));
  client.notify("initialized", Json::object());
  const std::string text = "Failed to load configuration file: " + (w / "p/quilm.yml").string() +
                           "\nmissing field `targets`";
  const auto logged = client.wait_notification(
      "window/logMessage", 10s, [&](const Json& m) { return m["params"]["message"] == text; });
  ASSERT_TRUE(logged);
  EXPECT_EQ((*logged)["params"]["type"], 1);
  const auto popup = client.wait_notification("window/showMessage", 60s);
  ASSERT_TRUE(popup);
  EXPECT_EQ((*popup)["params"]["message"],
            "quilm: 1 file(s) failed to load. Check Output for details.");
  client.notify("textDocument/didOpen", did_open(file_uri(model), "select 1 as x\n"));
  const auto publication = wait_publication(client, file_uri(model));
  ASSERT_TRUE(publication);
  EXPECT_EQ(model_check_diagnostics(*publication), Json::array());
}

}  // namespace
}  // namespace quilm::e2e
