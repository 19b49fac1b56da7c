// Texts as editors and YAML writers send them, through the real binary: line ends of every kind,
// a byte order mark, and SQL forms whose words also end clauses. Each case opens one file of a
// small project and compares what is published for it, and what one request at a place in it
// answers.
#include "e2e.hpp"

#include <string>
#include <utility>
#include <vector>

namespace quilm::e2e {
namespace {

namespace fs = std::filesystem;

const char* const kUp = "SELECT 1 AS id, 'ab' AS s";

// One request sent once the diagnostics are in, at a zero-based line and character of the opened
// file; the case passes when the serialized `result` of the answer contains `contains` as a
// substring.
struct Ask {
  const char* method;
  int line;
  int character;
  std::string contains;  // a part of the answer's JSON text
};

// The extra `files` are written before the server starts, while `text` reaches it only through
// didOpen at `opened`. The published diagnostics must equal `diagnostics` entry for entry and in
// order.
struct Case {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // more files below the project
  std::string opened;                                      // the opened file, below the project
  std::string text;
  // Each entry is severity, code, start-end as line:character and message: in the first case
  // 0:39-0:41 covers `zz` in RIGHT(zz, 1), with the end exclusive.
  std::vector<std::string> diagnostics;  // as compact() writes them
  std::optional<Ask> ask;
};

TEST(TextForms, EachFormIsReadAsTheEditorShowsIt) {
  // Builds the severity-2 cannot-infer-type entry that most cases expect beside the
  // undeclared-column error for the same range.
  auto infer = [](const std::string& range, const std::string& column) {
    return "2 cannot-infer-type " + range + " Could not infer type for column '" + column +
           "'. Consider adding an explicit CAST.";
  };
  const std::vector<Case> cases = {
      {"LEFT and RIGHT calls after a comma",
       {},
       "src/models/r.sql",
       "SELECT id, LEFT(s, 2) AS prefix, RIGHT(zz, 1) AS bad FROM quilm.models.up",
       {"1 undeclared-column 0:39-0:41 Column 'zz' not found in any source, model, or CTE"},
       std::nullopt},
      {"a stray ')' in Expr<...> ends the type",
       {},
       "src/models/r.sql",
       "quilm.define f(a: Expr<INTEGER), b: Expr<INT>) AS (a)\nSELECT zz FROM quilm.models.up",
       {"1 parse-error 0:30-0:31 Expected `>` to close Expr<...>",
        "1 parse-error 0:31-0:32 Expected 'AS' in quilm.define",
        "1 invalid-function-type-ref 0:18-0:30 Invalid type for parameter `a`: malformed type "
        "reference: `Expr<INTEGER`",
        infer("1:7-1:9", "zz"),
        "1 undeclared-column 1:7-1:9 Column 'zz' not found in any source, model, or CTE"},
       std::nullopt},
      {"IS NOT TRUE is a boolean test",
       {{"src/models/flags.sql", "SELECT id IS NOT TRUE AS flag FROM quilm.models.up"}},
       "src/models/r.sql",
       "SELECT f.flag FROM quilm.models.flags f",
       {},
       Ask{"textDocument/hover", 0, 30, "| `flag` | `BOOLEAN` |"}},
      {"a table written as null",
       {{"sources.yml",
         "sources:\n  raw:\n    tables:\n      empty: null\n      orders:\n        columns:\n"
         "          - name: id\n            type: INTEGER\n"}},
       "src/models/r.sql",
       "SELECT o.id, o.zz FROM quilm.sources.raw.orders o",
       {infer("0:13-0:17", "zz"),
        "1 undeclared-column 0:13-0:17 Column 'zz' not found in source 'orders'"},
       std::nullopt},
      {"a lone CR in an earlier section",
       {},
       "src/models/multi.sql",
       "--- name: a ---\n---\nSELECT 1 AS x\r-- a\n--- name: b ---\n---\n"
       "SELECT zz FROM quilm.models.up\n",
       {infer("6:7-6:9", "zz"),
        "1 undeclared-column 6:7-6:9 Column 'zz' not found in any source, model, or CTE"},
       std::nullopt},
      {"a line comment ends at a lone CR",
       {},
       "src/models/r.sql",
       "-- note\rSELECT x.id FROM quilm.models.up x",
       {},
       Ask{"textDocument/definition", 1, 10,
           "up.sql\",\"range\":{\"start\":{\"line\":0,\"character\":7}"}},
      {"a leading byte order mark",
       {},
       "src/models/r.sql",
       "\xEF\xBB\xBFSELECT x.id, x.zz FROM quilm.models.up x",
       {infer("0:14-0:18", "zz"),
        "1 undeclared-column 0:14-0:18 Column 'zz' not found in model 'up'"},
       std::nullopt},
  };
  // Each case builds its own temporary directory and server, so no document or file carries over
  // from one case to the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path project = dir.dir("p");
    dir.file("p/quilm.yml", "name: p\npaths: [src]\ntargets: {}\n");
    // The upstream model readable as quilm.models.up. Its `1 AS id` starts at character 7, which
    // is where the definition case expects to land.
    dir.file("p/src/models/up.sql", kUp);
    for (const auto& [path, text] : c.files) dir.file("p/" + path, text);
    Server client = start_server();
    ASSERT_TRUE(initialize_folders(client, Json::array({workspace_folder(project)})));
    client.notify("initialized", Json::object());
    const std::string uri = file_uri(project / c.opened);
    client.notify("textDocument/didOpen", did_open(uri, c.text));
    // The diagnostics come from the opened text; the file at `opened` is never written to disk.
    const std::optional<Json> published = wait_publication(client, uri);
    ASSERT_TRUE(published);
    EXPECT_EQ(compact((*published)["params"]["diagnostics"]), c.diagnostics);
    // Cases without a request end after the diagnostics check.
    if (!c.ask) continue;
    const std::optional<Json> answer = client.wait_response(
        client.request(c.ask->method, position_params(uri, c.ask->line, c.ask->character)), 30s);
    ASSERT_TRUE(answer);
    // The match is done on the dumped JSON, so `contains` must match its serialization exactly,
    // escaped quotes included. The whole result is printed when it fails.
    EXPECT_NE((*answer)["result"].dump().find(c.ask->contains), std::string::npos)
        << (*answer)["result"].dump();
  }
}

}  // namespace
}  // namespace quilm::e2e
