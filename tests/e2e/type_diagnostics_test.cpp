// The type diagnostics of models reading other models, through the real binary: uses of upstream
// columns whose types do not fit, columns without types, undeclared columns, models reading each
// other, and files outside `models/`.
#include "e2e.hpp"

#include <string>

namespace quilm::e2e {
namespace {

// Models in src/models/ with `paths: [src]`: quilm.models.<name>. Only files directly in a scan
// path are loaded, so each test opens the models it needs, upstream ones first.
struct Project {
  // Declared before `client`, so the server is destroyed before the temporary files are removed.
  TempDir dir;
  // Started as a member, before the constructor body writes the project; the folder is announced
  // only afterwards, in initialize.
  Server client = start_server();

  Project() {
    dir.file("proj/quilm.yml",
             "name: shop\npaths: [src]\ntargets:\n  dev: {type: duckdb, schema: main}\n");
    // Declares shop.orders with an INTEGER `a` and a VARCHAR `b`, the only typed source these
    // tests read.
    dir.file("proj/sources.yml",
             "sources:\n  shop:\n    tables:\n      orders:\n        columns:\n"
             "          - {name: a, type: INTEGER}\n          - {name: b, type: VARCHAR}\n");
    // The folder announced is the temporary root, one level above proj.
    EXPECT_TRUE(initialize_folders(client, Json::array({workspace_folder(dir.root())})));
    client.notify("initialized", Json::object());
    // Clearing the backlog after the capability registration keeps startup messages from being
    // taken for the answers that later waits look for.
    EXPECT_TRUE(client.wait_notification("client/registerCapability"));
    client.backlog().clear();
  }

  std::string uri(const std::string& relative) { return file_uri(dir.root() / "proj" / relative); }

  // The diagnostics published for the document once the editor opens (or changes) it.
  Json open(const std::string& relative, const std::string& text) {
    client.notify("textDocument/didOpen", did_open(uri(relative), text));
    return published(relative);
  }
  // Callers pass increasing versions, starting at 2 after the open.
  Json change(const std::string& relative, const std::string& text, int version) {
    client.notify("textDocument/didChange", did_change(uri(relative), text, version));
    return published(relative);
  }
  // On a timeout it records a failure naming the file and returns a null Json, which equals no
  // expected array.
  Json published(const std::string& relative) {
    auto message = wait_publication(client, uri(relative));
    EXPECT_TRUE(message) << relative;
    return message ? (*message)["params"]["diagnostics"] : Json();
  }

  // The casts give the readers `id` INTEGER and `status` VARCHAR to check their uses against.
  void open_orders() {
    EXPECT_EQ(open("src/models/orders.sql",
                   "SELECT CAST(a AS INTEGER) AS id, CAST(b AS VARCHAR) AS status\n"
                   "FROM quilm.sources.shop.orders"),
              Json::array());
  }
};

Json range(int line, int start, int end) {
  return {{"start", {{"line", line}, {"character", start}}},
          {"end", {{"line", line}, {"character", end}}}};
}

// `data` with its keys in the server's (sorted) order.
Json diagnostic(Json range, int severity, const char* code, const std::string& message,
                std::optional<Json> data = std::nullopt) {
  // Severity follows LSP: 1 is an error and 2 a warning.
  Json d = {{"range", std::move(range)},
            {"severity", severity},
            {"code", code},
            {"source", "quilm"},
            {"message", message}};
  // Only some diagnostics carry `data`; circular-dependency carries none.
  if (data) d["data"] = std::move(*data);
  return d;
}

TEST(TypeDiagnostics, AnUpstreamColumnUsedWhereItsTypeDoesNotFitAtEachUse) {
  Project p;
  p.open_orders();
  // The second use of status starts at character 27, after `= 100000 OR `, so each use gets its
  // own diagnostic with the same message and data.
  const std::string message =
      "Column 'status' from 'orders' has type VARCHAR but is used where INTEGER is expected";
  const Json data = {{"actualType", "VARCHAR"},
                     {"columnName", "status"},
                     {"expectedType", "INTEGER"},
                     {"kind", "type-mismatch"},
                     {"refName", "orders"}};
  EXPECT_EQ(p.open("src/models/daily.sql",
                   "SELECT o.id\nFROM quilm.models.orders o\n"
                   "WHERE o.status = 100000 OR o.status > 40000"),
            Json::array({diagnostic(range(2, 6, 14), 2, "type-mismatch", message, data),
                         diagnostic(range(2, 27, 35), 2, "type-mismatch", message, data)}));
  // Compatible uses: numbers among themselves, anything where text is expected.
  EXPECT_EQ(
      p.change("src/models/daily.sql",
               "SELECT o.id\nFROM quilm.models.orders o\nWHERE o.id = 1.5 OR o.status = 'x'", 2),
      Json::array());
}

// The legacy model reads an undeclared table, so `x` has no type. `1 AS one` is typed by its
// literal and draws nothing.
TEST(TypeDiagnostics, ColumnsFromAnUntypedUpstreamCannotBeTyped) {
  Project p;
  EXPECT_EQ(p.open("src/models/legacy.sql", "SELECT x AS untyped, 1 AS one FROM legacy_table"),
            Json::array());
  EXPECT_EQ(p.open("src/models/report.sql", "SELECT l.untyped, l.one\nFROM quilm.models.legacy l"),
            Json::array({diagnostic(
                range(0, 7, 16), 2, "cannot-infer-type",
                "Could not infer type for column 'untyped'. Consider adding an explicit CAST.",
                Json{{"columnName", "untyped"}, {"kind", "cannot-infer-type"}})}));
}

TEST(TypeDiagnostics, AColumnTheUpstreamDoesNotDeclare) {
  Project p;
  p.open_orders();
  // The qualified unknown column records its qualifier `o`; the unqualified `missing` records a
  // null qualifier, and both are errors with no cannot-infer-type warning.
  EXPECT_EQ(p.open("src/models/daily.sql",
                   "SELECT o.id FROM quilm.models.orders o WHERE o.nope = 1 AND missing > 2"),
            Json::array({diagnostic(range(0, 45, 51), 1, "undeclared-column",
                                    "Column 'nope' not found in model 'orders'",
                                    Json{{"columnName", "nope"},
                                         {"kind", "undeclared-column"},
                                         {"qualifier", "o"}}),
                         diagnostic(range(0, 60, 67), 1, "undeclared-column",
                                    "Column 'missing' not found in any source, model, or CTE",
                                    Json{{"columnName", "missing"},
                                         {"kind", "undeclared-column"},
                                         {"qualifier", nullptr}})}));
  // Derived tables: a star is expanded, and one without an alias is read by its column names.
  EXPECT_EQ(p.change("src/models/daily.sql",
                     "SELECT t.status, t.nope\nFROM (SELECT * FROM quilm.models.orders) t", 2),
            Json::array({diagnostic(
                             range(0, 17, 23), 2, "cannot-infer-type",
                             "Could not infer type for column 'nope'. Consider adding an explicit "
                             "CAST.",
                             Json{{"columnName", "nope"}, {"kind", "cannot-infer-type"}}),
                         diagnostic(range(0, 17, 23), 1, "undeclared-column",
                                    "Column 'nope' not found in subquery 't'",
                                    Json{{"columnName", "nope"},
                                         {"kind", "undeclared-column"},
                                         {"qualifier", "t"}})}));
  // Version 3 after version 2. A derived table without an alias still exposes `x` to the outer
  // sum, and nothing is reported.
  EXPECT_EQ(p.change("src/models/daily.sql",
                     "SELECT sum(x) AS s\nFROM (SELECT o.id AS x FROM quilm.models.orders o)", 3),
            Json::array());
}

// LEFT and RIGHT are keywords as well as functions: their calls are typed as text, so readers of
// such columns see their types (and their misuses).
TEST(TypeDiagnostics, LeftAndRightCallsAreTypedAsText) {
  Project p;
  p.open_orders();
  // LEFT in upper case and right in lower case both type their columns, so the report below sees
  // `tail` as TEXT.
  EXPECT_EQ(p.open("src/models/parts.sql",
                   "SELECT LEFT(o.status, 3) AS head, right(o.status, 2) AS tail\n"
                   "FROM quilm.models.orders o"),
            Json::array());
  EXPECT_EQ(p.open("src/models/report.sql",
                   "SELECT x.head\nFROM quilm.models.parts x\nWHERE x.tail = 100000"),
            Json::array({diagnostic(
                range(2, 6, 12), 2, "type-mismatch",
                "Column 'tail' from 'parts' has type TEXT but is used where INTEGER is expected",
                Json{{"actualType", "TEXT"},
                     {"columnName", "tail"},
                     {"expectedType", "INTEGER"},
                     {"kind", "type-mismatch"},
                     {"refName", "parts"}})}));
}

// The diagnostics of each model name the other one: b's publication names 'a', and after a's
// change it names 'b'. The range 0:15-0:29 covers `quilm.models.b` or `quilm.models.a` after
// `SELECT id FROM `.
TEST(TypeDiagnostics, TwoModelsReadingEachOther) {
  Project p;
  const Json untyped_id =
      diagnostic(range(0, 7, 9), 2, "cannot-infer-type",
                 "Could not infer type for column 'id'. Consider adding an explicit CAST.",
                 Json{{"columnName", "id"}, {"kind", "cannot-infer-type"}});
  auto circular = [](const char* name) {
    return diagnostic(range(0, 15, 29), 2, "circular-dependency",
                      std::string("Circular dependency involving model '") + name +
                          "' \u2014 type information unavailable");
  };
  // The publication is not checked, since b is not open yet.
  p.open("src/models/a.sql", "SELECT id FROM quilm.models.b");
  EXPECT_EQ(p.open("src/models/b.sql", "SELECT id FROM quilm.models.a"),
            Json::array({untyped_id, circular("a")}));
  // The trailing comment only alters the text, so the cycle is published again from a's side.
  EXPECT_EQ(p.change("src/models/a.sql", "SELECT id FROM quilm.models.b -- again", 2),
            Json::array({untyped_id, circular("b")}));
}

// Layered projects have namesake models in other folders: each path names its own model, and a
// mart reading the staging model of its own name is no cycle.
TEST(TypeDiagnostics, NamesakeModelsInOtherFoldersPublishNoFalseErrors) {
  Project p;
  // Lives in a subfolder and is read below as quilm.models.staging.orders, a different name from
  // quilm.models.orders.
  EXPECT_EQ(p.open("src/models/staging/orders.sql",
                   "SELECT CAST(a AS INTEGER) AS id, CAST(b AS DECIMAL(10,2)) AS total\n"
                   "FROM quilm.sources.shop.orders"),
            Json::array());
  EXPECT_EQ(p.open("src/models/orders.sql",
                   "SELECT s.id, CAST(s.total AS DOUBLE) AS amount\n"
                   "FROM quilm.models.staging.orders s"),
            Json::array());
  // Republishing the mart still reports no circular dependency with its namesake.
  EXPECT_EQ(p.change("src/models/orders.sql",
                     "SELECT s.id, CAST(s.total AS DOUBLE) AS amount\n"
                     "FROM quilm.models.staging.orders s -- again",
                     2),
            Json::array());
  EXPECT_EQ(p.open("src/models/mart_report.sql", "SELECT o.amount FROM quilm.models.orders o"),
            Json::array());
  EXPECT_EQ(
      p.open("src/models/staging_report.sql", "SELECT s.total FROM quilm.models.staging.orders s"),
      Json::array());
}

// The same reader text opened under models would draw an undeclared-column error and a type
// mismatch; under src/analysis it publishes an empty list.
TEST(TypeDiagnostics, NothingOfTheKindOutsideModels) {
  Project p;
  p.open_orders();
  EXPECT_EQ(p.open("src/analysis/report.sql",
                   "SELECT o.nope FROM quilm.models.orders o WHERE o.status = 100000"),
            Json::array());
}

}  // namespace
}  // namespace quilm::e2e
