// Hover, completion, go-to-definition and find-references through the real binary, on a project
// with models in subfolders, a multi-model file, a sources file, a seed and a function file, in
// both position units: the report model's line holds an astral character before the cursor, so
// UTF-16 counts one unit more than scalar values after it.
#include "e2e.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace quilm::e2e {
namespace {

namespace fs = std::filesystem;

struct Project {
  TempDir dir;
  fs::path root = dir.dir("p");
  fs::path stg = dir.file("p/src/models/staging/stg_orders.sql",
                          "SELECT id, note FROM quilm.sources.raw.orders");
  // Line 1 of the report holds the astral character.
  fs::path report = dir.file(
      "p/src/models/marts/report.sql",
      "SELECT s.id,\n  '\xF0\x9F\x98\x80' AS e, s.note FROM quilm.models.staging.stg_orders s");
  // The sections' bodies start at host lines 2 and 5.
  fs::path multi = dir.file("p/src/models/multi.sql",
                            "--- name: alpha ---\n---\nSELECT 1 AS n\n"
                            "--- name: beta ---\n---\nSELECT n, o.id\n"
                            "FROM quilm.models.alpha JOIN quilm.sources.raw.orders o ON TRUE");
  fs::path seed = dir.file("p/src/seeds/countries.csv", "code,population\nfr,67\n");
  fs::path functions =
      dir.file("p/src/functions/lib.sql",
               "quilm.define add_one(x: Expr<INTEGER>) -> Expr<INTEGER> AS (x + 1)\n"
               "quilm.define top(t: TableExpr, pick: SelectItems<Agg, w>) -> TableExpr AS\n"
               "  (WITH w AS (SELECT CAST(1 AS BIGINT) AS id FROM t) SELECT pick FROM w)");
  Server client = start_server();

  explicit Project(const std::optional<Json>& encodings) {
    dir.file("p/quilm.yml", "name: p\npaths: [src]\ntargets: {}\n");
    dir.file("p/sources.yml",
             "sources:\n  raw:\n    tables:\n      orders:\n        description: Orders\n"
             "        columns:\n          - name: id\n            type: INTEGER\n"
             "          - name: note\n");
    EXPECT_TRUE(initialize_folders(client, Json::array({workspace_folder(root)}), encodings));
    client.notify("initialized", Json::object());
    EXPECT_TRUE(client.wait_notification("client/registerCapability"));
  }

  Json ask(const std::string& method, const fs::path& file, int line, int character) {
    Json params = position_params(file_uri(file), line, character);
    if (method == "textDocument/references") params["context"] = {{"includeDeclaration", true}};
    const std::optional<Json> response = client.wait_response(client.request(method, params), 30s);
    EXPECT_TRUE(response) << method;
    return response ? (*response)["result"] : Json();
  }
};

Json range(int line, int start, int end_line, int end) {
  return Json{{"start", {{"line", line}, {"character", start}}},
              {"end", {{"line", end_line}, {"character", end}}}};
}
Json location(const fs::path& file, const Json& range) {
  return Json{{"uri", file_uri(file)}, {"range", range}};
}

TEST(EditorFeatures, EachRequestInBothPositionUnits) {
  struct Unit {
    const char* name;
    std::optional<Json> offered;
    int astral;  // how many characters the astral character counts
  };
  for (const Unit& unit :
       {Unit{"UTF-16", std::nullopt, 2}, Unit{"UTF-32", Json::array({"utf-32"}), 1}}) {
    SCOPED_TRACE(unit.name);
    Project p(unit.offered);
    // After the astral character: "  '😀' AS e, s.note FROM quilm.models.staging.stg_orders s".
    const int shift = unit.astral - 1;
    const int note = 14 + shift;  // the column name of s.note
    const int path = 24 + shift;  // quilm.models.staging.stg_orders

    // Definition: a model path in a subfolder goes to its file; a qualified column after the
    // astral character to the upstream select item; a section's path to the host's lines.
    EXPECT_EQ(p.ask("textDocument/definition", p.report, 1, path + 3),
              location(p.stg, range(0, 0, 0, 0)));
    EXPECT_EQ(p.ask("textDocument/definition", p.report, 1, note + 1),
              location(p.stg, range(0, 11, 0, 15)));
    EXPECT_EQ(p.ask("textDocument/definition", p.report, 1, note - 2),
              location(p.report, range(1, path, 1, path + 33)));
    EXPECT_EQ(p.ask("textDocument/definition", p.multi, 6, 20),
              location(p.multi, range(2, 0, 2, 0)));
    EXPECT_EQ(p.ask("textDocument/definition", p.multi, 5, 7),
              location(p.multi, range(2, 7, 2, 13)));
    EXPECT_EQ(p.ask("textDocument/definition", p.report, 0, 3), nullptr);

    // References of a source path across the workspace, a section's on its host's lines. They
    // come in workspace order, which is the directory listing's: compared as a set.
    Json found = p.ask("textDocument/references", p.stg, 0, 30);
    std::sort(found.begin(), found.end(),
              [](const Json& a, const Json& b) { return a.dump() < b.dump(); });
    EXPECT_EQ(found, Json::array({location(p.multi, range(6, 29, 6, 53)),
                                  location(p.stg, range(0, 21, 0, 45))}));
    EXPECT_EQ(p.ask("textDocument/references", p.report, 1, path + 3),
              Json::array({location(p.report, range(1, path, 1, path + 31))}));
    EXPECT_EQ(p.ask("textDocument/references", p.report, 0, 10), nullptr);

    // Hover: a model, a source table, a seed, a function's return type.
    EXPECT_EQ(p.ask("textDocument/hover", p.stg, 0, 30),
              (Json{{"contents",
                     {{"kind", "markdown"},
                      {"value",
                       "**Source: raw.orders**\n\nOrders\n\nColumns:\n- `id` (INTEGER)\n"
                       "- `note`\n"}}}}));
    EXPECT_EQ(p.ask("textDocument/hover", p.report, 1, path + 31),
              (Json{{"contents",
                     {{"kind", "markdown"},
                      {"value",
                       "**Model: stg_orders**\n\n| Column | Type | Source |\n"
                       "|--------|------|--------|\n"
                       "| `id` | `INTEGER?` | from `orders.id` |\n"
                       "| `note` | `UNKNOWN?` | from `orders.note` |\n"
                       "\n**Requires:**\n- `id` (`INTEGER?`) from `orders`\n"
                       "- `note` (`UNKNOWN?`) from `orders`\n"}}}}));
    EXPECT_EQ(p.ask("textDocument/hover", p.report, 0, 0), nullptr);

    // A seed and a function call, once the report reads them.
    const std::string calls = "SELECT quilm.functions.add_one(1) FROM quilm.seeds.countries";
    p.client.notify("textDocument/didChange", did_change(file_uri(p.report), calls));
    EXPECT_EQ(p.ask("textDocument/hover", p.report, 0, 52),
              (Json{{"contents",
                     {{"kind", "markdown"},
                      {"value",
                       "**Seed: seeds.countries**\n\nColumns:\n- `code` (TEXT)\n"
                       "- `population` (INTEGER)\n"}}}}));
    EXPECT_EQ(
        p.ask("textDocument/hover", p.report, 0, 25),
        (Json{{"contents", {{"kind", "markdown"}, {"value", "`add_one` `-> Expr<INTEGER>`"}}}}));

    // Completion of dotted paths: the project's models by their paths, sorted, the sections of
    // the multi-model file among them; the file that only defines functions is none. Each item,
    // put in place as editors do (its text edit over its range, or its insert text over the word
    // after the last dot), completes the path, after the astral character too; paths that cannot
    // continue what was typed are not offered.
    struct Row {
      std::string typed;
      std::vector<std::string> labels;
    };
    const std::vector<std::string> models = {"quilm.models.alpha", "quilm.models.beta",
                                             "quilm.models.marts.report",
                                             "quilm.models.staging.stg_orders"};
    const std::vector<Row> rows = {
        {"quilm.", models},
        {"quilm.models.", models},
        {"quilm.models.sta", models},
        {"quilm.models.staging.", {"quilm.models.staging.stg_orders"}},
        {"quilm.models.staging.stg_", {"quilm.models.staging.stg_orders"}},
    };
    const std::string before = "SELECT 1,\n  '\xF0\x9F\x98\x80' AS e FROM ";
    int version = 3;
    for (const Row& row : rows) {
      SCOPED_TRACE(row.typed);
      p.client.notify("textDocument/didChange",
                      did_change(file_uri(p.report), before + row.typed, version++));
      const int cursor = 15 + unit.astral + int(row.typed.size());
      const Json items = p.ask("textDocument/completion", p.report, 1, cursor);
      std::vector<std::string> labels;
      const std::size_t word = row.typed.size() - row.typed.rfind('.') - 1;
      for (const Json& item : items) {
        labels.push_back(item["label"]);
        const std::string label = item["label"];
        const Json& edit = item["textEdit"];
        EXPECT_EQ(edit["range"], range(1, cursor - int(word), 1, cursor)) << label;
        const std::string placed = row.typed.substr(0, row.typed.size() - word) +
                                   edit["newText"].get<std::string>();
        EXPECT_EQ(placed, label);
        EXPECT_EQ(item["insertText"], edit["newText"]) << label;
        EXPECT_EQ(item["kind"], 9);
      }
      EXPECT_EQ(labels, row.labels);
    }

    // Completion in a PASSING body: the columns of the parameter's context, then the aggregates.
    const std::string passing =
        "SELECT * FROM quilm.functions.top(quilm.models.staging.stg_orders) PASSING pick AS (";
    p.client.notify("textDocument/didChange", did_change(file_uri(p.report), passing, version));
    Json expected = Json::array({Json{{"label", "id"}, {"kind", 5}, {"detail", "BIGINT"}}});
    for (const char* aggregate : {"COUNT", "SUM", "AVG", "MIN", "MAX"})
      expected.push_back(Json{{"label", aggregate}, {"kind", 3}, {"detail", "aggregate function"}});
    EXPECT_EQ(p.ask("textDocument/completion", p.report, 0, int(passing.size())), expected);
  }
}

// A select list over a wide model offers each column once and at most a thousand of them, saying
// the list is incomplete, however many times the text repeats a name.
TEST(EditorFeatures, CompletionInAWideSelectListIsBounded) {
  Project p(std::nullopt);
  std::string wide = "SELECT ";
  for (int i = 0; i < 1500; ++i) wide += (i ? ", " : "") + std::string("1 AS c") + std::to_string(i);
  const fs::path base = p.dir.file("p/src/models/wide.sql", wide);
  p.client.notify("textDocument/didOpen", did_open(file_uri(base), wide));
  std::string typed = "SELECT ";
  for (int i = 0; i < 2000; ++i) typed += "c1, ";
  typed += "c";
  const std::string text = typed + " FROM quilm.models.wide";
  p.client.notify("textDocument/didChange", did_change(file_uri(p.report), text, 3));
  const Json answer = p.ask("textDocument/completion", p.report, 0, int(typed.size()));
  ASSERT_TRUE(answer.is_object()) << answer.dump().substr(0, 200);
  EXPECT_EQ(answer["isIncomplete"], true);
  ASSERT_EQ(answer["items"].size(), 1000u);
  std::set<std::string> labels;
  for (const Json& item : answer["items"]) labels.insert(item["label"].get<std::string>());
  EXPECT_EQ(labels.size(), 1000u);
}

TEST(EditorFeatures, NonFileUrisAnswerNullWithAWarning) {
  Project p(std::nullopt);
  p.client.backlog().clear();
  for (const char* method : {"textDocument/hover", "textDocument/completion",
                             "textDocument/definition", "textDocument/references"}) {
    Json params = position_params("untitled:Untitled-1");
    params["context"] = {{"includeDeclaration", false}};
    const std::optional<Json> response =
        p.client.wait_response(p.client.request(method, params), 30s);
    ASSERT_TRUE(response) << method;
    EXPECT_EQ((*response)["result"], nullptr) << method;
    EXPECT_TRUE(p.client.wait_notification("window/logMessage", 10s, [](const Json& m) {
      return m["params"]["message"] == "Cannot process non-file URI: untitled:Untitled-1";
    }));
  }
}

// An editor that takes plain text alone gets the hover without markup; one that offers markdown
// (or says nothing) gets markdown.
TEST(EditorFeatures, HoverFollowsTheOfferedContentFormat) {
  TempDir w;
  const fs::path root = w.dir("p");
  w.file("p/quilm.yml", "name: p\npaths: [src]\ntargets: {}\n");
  w.file("p/src/models/a.sql", "SELECT 1 AS id");
  const std::string b_text = "SELECT x.id FROM quilm.models.a AS x";
  const fs::path b = w.file("p/src/models/b.sql", b_text);
  const struct {
    const char* name;
    Json capabilities;
    Json contents;
  } cases[] = {
      {"plaintext only",
       {{"textDocument", {{"hover", {{"contentFormat", {"plaintext"}}}}}}},
       {{"kind", "plaintext"},
        {"value", "Model: a\n\nColumn  Type      Source\nid      SMALLINT  1\n"}}},
      {"markdown among others",
       {{"textDocument", {{"hover", {{"contentFormat", {"plaintext", "markdown"}}}}}}},
       {{"kind", "markdown"},
        {"value",
         "**Model: a**\n\n| Column | Type | Source |\n|--------|------|--------|\n"
         "| `id` | `SMALLINT` | `1` |\n"}}},
      {"no preference", Json::object(),
       {{"kind", "markdown"},
        {"value",
         "**Model: a**\n\n| Column | Type | Source |\n|--------|------|--------|\n"
         "| `id` | `SMALLINT` | `1` |\n"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Server client = start_server();
    const Json params = {{"workspaceFolders", Json::array({workspace_folder(root)})},
                         {"capabilities", c.capabilities}};
    ASSERT_TRUE(initialize(client, params));
    client.notify("initialized", Json::object());
    client.notify("textDocument/didOpen", did_open(file_uri(b), b_text));
    const std::optional<Json> hover = client.wait_response(
        client.request("textDocument/hover", position_params(file_uri(b), 0, 30)), 30s);
    ASSERT_TRUE(hover);
    EXPECT_EQ((*hover)["result"], (Json{{"contents", c.contents}}));
  }
}

}  // namespace
}  // namespace quilm::e2e
