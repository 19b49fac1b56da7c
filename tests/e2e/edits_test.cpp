// Editor edits through the real binary: rename (names, models with their file, refusals) and code
// actions, each answer applied to the files of a temp workspace as an editor applies it, and the
// documents reopened to check that no diagnostic appears.
#include "e2e.hpp"

#include "lspfw/uri.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace quilm::e2e {
namespace {

namespace fs = std::filesystem;

fs::path path_of(const Json& uri) { return *lspfw::file_uri_to_path(uri.get<std::string>()); }

// The texts here are ASCII (no unit question arises).
void apply_text_edits(const fs::path& path, const Json& edits) {
  const std::string text = lspclient::with_text_edits(read_file(path), edits);
  std::ofstream(path, std::ios::binary) << text;
}

// Applies a workspace edit as an editor does: text edits of a file from the last to the first,
// file operations in order.
void apply_workspace_edit(const Json& edit) {
  if (edit.contains("changes")) {
    for (const auto& [uri, edits] : edit["changes"].items())
      apply_text_edits(path_of(Json(uri)), edits);
  }
  if (!edit.contains("documentChanges")) return;
  for (const Json& change : edit["documentChanges"]) {
    if (!change.contains("kind")) {
      apply_text_edits(path_of(change["textDocument"]["uri"]), change["edits"]);
    } else if (change["kind"] == "create") {
      ASSERT_FALSE(fs::exists(path_of(change["uri"])));
      std::ofstream(path_of(change["uri"]));
    } else if (change["kind"] == "rename") {
      ASSERT_FALSE(fs::exists(path_of(change["newUri"])));
      fs::rename(path_of(change["oldUri"]), path_of(change["newUri"]));
    }
  }
}

// What an editor that applies every workspace edit declares.
const Json kFullWorkspaceEdit = {{"documentChanges", true},
                                 {"resourceOperations", {"create", "rename", "delete"}}};

struct Workspace {
  TempDir dir;
  fs::path project = dir.dir("proj");
  fs::path models = dir.dir("proj/src/models");
  Server client = start_server();

  // `encodings`: the position encodings the editor offers, none when it names none;
  // `workspace_edit`: what it declares it applies of a workspace edit (null: nothing).
  explicit Workspace(const std::vector<std::pair<std::string, std::string>>& files,
                     const std::optional<Json>& encodings = std::nullopt,
                     const Json& workspace_edit = kFullWorkspaceEdit) {
    dir.file("proj/quilm.yml", "name: p\npaths: [src]\ntargets: {}\n");
    for (const auto& [relative, text] : files) dir.file("proj/" + relative, text);
    Json params = {{"workspaceFolders", Json::array({workspace_folder(dir.root())})},
                   {"capabilities", Json::object()}};
    if (encodings) params["capabilities"]["general"] = Json{{"positionEncodings", *encodings}};
    if (!workspace_edit.is_null())
      params["capabilities"]["workspace"]["workspaceEdit"] = workspace_edit;
    EXPECT_TRUE(initialize(client, params));
    client.notify("initialized", Json::object());
    EXPECT_TRUE(client.wait_notification("client/registerCapability"));
    client.backlog().clear();
  }

  // Opens (or, when open, changes) the file with its text on disk; its published diagnostics.
  // Opens the file, or reloads it (as an editor does once it applied a workspace edit), and gives
  // the diagnostics it is published with. A reload gives those it settles on, clean or the last
  // ones sent: the reloads of the files it reads may publish it again first, with its old text.
  // `settled`: a refresh under way may publish an opened file's earlier text before its own
  // publication, so the diagnostics it ends with are awaited (an empty list, or the last one).
  Json publish(const fs::path& path, bool open = true, bool settled = false) {
    const std::string uri = file_uri(path);
    const std::string text = read_file(path);
    client.notify(open ? "textDocument/didOpen" : "textDocument/didChange",
                  open ? did_open(uri, text) : did_change(uri, text, ++version));
    versions[path] = open ? 1 : version;
    std::optional<Json> diagnostics;
    while (auto message = wait_publication(client, uri)) {
      diagnostics = (*message)["params"]["diagnostics"];
      if ((open && !settled) || diagnostics->empty()) break;
    }
    EXPECT_TRUE(diagnostics) << uri;
    return diagnostics.value_or(Json());
  }

  std::optional<Json> ask(const std::string& method, Json params) {
    return client.wait_response(client.request(method, std::move(params)), 60s);
  }
  Json rename(const fs::path& path, int line, int character, const std::string& name) {
    Json params = position_params(file_uri(path), line, character);
    params["newName"] = name;
    auto answer = ask("textDocument/rename", params);
    EXPECT_TRUE(answer);
    return answer ? *answer : Json();
  }
  // The code actions at a cursor, the editor sending no diagnostics.
  Json actions_at(const fs::path& path, int line, int character) {
    const Json at = {{"line", line}, {"character", character}};
    Json params = {{"textDocument", {{"uri", file_uri(path)}}},
                   {"range", {{"start", at}, {"end", at}}},
                   {"context", {{"diagnostics", Json::array()}}}};
    return ask("textDocument/codeAction", std::move(params)).value_or(Json())["result"];
  }
  // The quick fix titled `title` of the model's first diagnostic with `code`, as the model opens;
  // null (and a failure) when there is none.
  Json fix_of(const fs::path& model, const std::string& code, const std::string& title) {
    const Json diagnostics = publish(model);
    const auto fixed = std::find_if(diagnostics.begin(), diagnostics.end(),
                                    [&](const Json& d) { return d["code"] == code; });
    if (fixed == diagnostics.end()) {
      ADD_FAILURE() << "no " << code << " in " << diagnostics.dump();
      return Json();
    }
    Json params = {{"textDocument", {{"uri", file_uri(model)}}},
                   {"range", (*fixed)["range"]},
                   {"context", {{"diagnostics", Json::array({*fixed})}}}};
    const Json actions = ask("textDocument/codeAction", params).value_or(Json())["result"];
    const auto action = std::find_if(actions.begin(), actions.end(),
                                      [&](const Json& a) { return a["title"] == title; });
    if (action == actions.end()) {
      ADD_FAILURE() << "no action '" << title << "' in " << actions.dump();
      return Json();
    }
    return *action;
  }
  // The edits of a file, with the version of its open document (null when it is not open).
  Json text_document_edit(const fs::path& path, Json edits) const {
    const auto found = versions.find(path);
    const Json number = found == versions.end() ? Json(nullptr) : Json(found->second);
    return Json{{"textDocument", {{"uri", file_uri(path)}, {"version", number}}},
                {"edits", std::move(edits)}};
  }
  // Applies the edit as an editor does, which first refuses it if it names a version other than
  // that of its open document, or leaves the version of an open document out.
  void apply(const Json& edit) const {
    if (edit.contains("changes")) {
      for (const auto& [uri, edits] : edit["changes"].items())
        EXPECT_FALSE(versions.contains(path_of(Json(uri)))) << "unversioned edit of " << uri;
    }
    for (const Json& change : edit.value("documentChanges", Json::array())) {
      if (change.contains("kind")) continue;
      const auto found = versions.find(path_of(change["textDocument"]["uri"]));
      EXPECT_EQ(change["textDocument"]["version"],
                found == versions.end() ? Json(nullptr) : Json(found->second))
          << change.dump();
    }
    apply_workspace_edit(edit);
  }
  int version = 1;
  std::map<fs::path, int> versions;
};

Json edit(int line, int start, int end, const std::string& text) {
  return Json{{"range",
               {{"start", {{"line", line}, {"character", start}}},
                {"end", {{"line", line}, {"character", end}}}}},
              {"newText", text}};
}

TEST(Edits, AModelRenameMovesItsFileAndLaterRequestsSeeTheNewPath) {
  Workspace w({{"src/models/orders.sql", "SELECT 1 AS id, 2 AS amount\n"},
               {"src/models/report.sql", "SELECT o.id, o.amount FROM quilm.models.orders o\n"},
               {"src/models/daily.sql", "SELECT * FROM quilm.models.orders\n"}});
  const fs::path report = w.models / "report.sql";
  EXPECT_EQ(w.publish(report), Json::array());
  EXPECT_EQ(w.publish(w.models / "daily.sql"), Json::array());

  const Json prepared =
      w.ask("textDocument/prepareRename", position_params(file_uri(report), 0, 42))
          .value_or(Json())["result"];
  EXPECT_EQ(prepared, (Json{{"range",
                             {{"start", {{"line", 0}, {"character", 27}}},
                              {"end", {{"line", 0}, {"character", 46}}}}},
                            {"placeholder", "orders"}}));

  const Json answer = w.rename(report, 0, 42, "sales");
  const Json expected = {
      {"documentChanges",
       Json::array(
           {w.text_document_edit(report, Json::array({edit(0, 40, 46, "sales")})),
            w.text_document_edit(w.models / "daily.sql", Json::array({edit(0, 27, 33, "sales")})),
            Json{{"kind", "rename"},
                 {"oldUri", file_uri(w.models / "orders.sql")},
                 {"newUri", file_uri(w.models / "sales.sql")}}})}};
  ASSERT_EQ(answer["result"], expected);
  w.apply(answer["result"]);
  EXPECT_EQ(read_file(report), "SELECT o.id, o.amount FROM quilm.models.sales o\n");
  EXPECT_EQ(read_file(w.models / "sales.sql"), "SELECT 1 AS id, 2 AS amount\n");

  // Reopened, nothing is wrong: the server knows the model under its new path already.
  EXPECT_EQ(w.publish(report, false), Json::array());
  EXPECT_EQ(w.publish(w.models / "daily.sql", false), Json::array());
  EXPECT_EQ(w.publish(w.models / "sales.sql"), Json::array());
  // A second rename starts from the new path.
  const Json again = w.rename(report, 0, 42, "revenue");
  ASSERT_TRUE(again["result"].contains("documentChanges"));
  EXPECT_EQ(again["result"]["documentChanges"].back(),
            (Json{{"kind", "rename"},
                  {"oldUri", file_uri(w.models / "sales.sql")},
                  {"newUri", file_uri(w.models / "revenue.sql")}}));
}

// Editors hide a leading byte-order mark and count positions after it: a model whose file has one
// resolves, and a rename edits such a file at the editor's positions and moves it.
TEST(Edits, FilesThatStartWithAByteOrderMarkAreModelsLikeAnyOther) {
  const std::string bom = "\xEF\xBB\xBF";
  Workspace w({{"src/models/orders.sql", bom + "SELECT 1 AS id\n"},
               {"src/models/report.sql", "SELECT o.id FROM quilm.models.orders o\n"},
               {"src/models/daily.sql", bom + "SELECT * FROM quilm.models.orders\n"}});
  const fs::path report = w.models / "report.sql";
  EXPECT_EQ(w.publish(report), Json::array());

  const Json answer = w.rename(report, 0, 32, "sales");
  const Json expected = {
      {"documentChanges",
       Json::array(
           {w.text_document_edit(report, Json::array({edit(0, 30, 36, "sales")})),
            w.text_document_edit(w.models / "daily.sql", Json::array({edit(0, 27, 33, "sales")})),
            Json{{"kind", "rename"},
                 {"oldUri", file_uri(w.models / "orders.sql")},
                 {"newUri", file_uri(w.models / "sales.sql")}}})}};
  EXPECT_EQ(answer["result"], expected);
}

TEST(Edits, RefusedRenamesAnswerErrorsAndChangeNothing) {
  Workspace w({{"src/models/orders.sql", "SELECT 1 AS id\n"},
               {"src/models/report.sql", "SELECT * FROM quilm.models.orders\n"}});
  const fs::path report = w.models / "report.sql";
  w.publish(report);
  struct Case {
    std::string name;
    int code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"order-date", -32602, "'order-date' is not a valid SQL identifier"},
      {"", -32602, "'' is not a valid SQL identifier"},
      {"caf\xC3\xA9", -32602, "'caf\xC3\xA9' is not a valid SQL identifier"},
      {"report", -32803,
       "Cannot rename model 'orders' to 'report': " + (w.models / "report.sql").string() +
           " already exists"},
      // A keyword would not parse where the name goes.
      {"select", -32602, "'select' is not a valid SQL identifier"},
      {"Order", -32602, "'Order' is not a valid SQL identifier"},
      {std::string(252, 'n'), -32803,
       "Cannot rename model 'orders' to '" + std::string(252, 'n') + "': the file name " +
           std::string(252, 'n') + ".sql is longer than 255 bytes"},
  };
  for (const Case& c : cases) {
    const Json answer = w.rename(report, 0, 30, c.name);
    EXPECT_EQ(error_code(answer), c.code) << c.name;
    EXPECT_EQ(answer["error"]["message"], c.message);
    EXPECT_FALSE(answer["error"].contains("data"));
  }
  EXPECT_EQ(read_file(w.models / "orders.sql"), "SELECT 1 AS id\n");
  // Nothing to rename at a keyword: null.
  EXPECT_EQ(w.rename(report, 0, 2, "x")["result"], Json());
}

// What each editor declares it applies of a workspace edit decides the answers: the shape, and
// whether a file operation is sent at all (a model rename is refused without it, "Create model"
// left out).
TEST(Edits, EachEditorIsAnsweredInTheShapesItDeclares) {
  struct Row {
    const char* editor;
    Json workspace_edit;
    bool moves_files;        // the model rename is answered, else refused
    const char* shape;       // of the column rename and the CTE action
    bool creates_files;      // "Create model" is offered
  };
  const Json all_operations = Json::array({"rename", "create", "delete"});
  const std::vector<Row> rows = {
      {"Neovim 0.7", Json{{"resourceOperations", all_operations}}, true, "documentChanges", true},
      {"eglot 1.9", Json{{"documentChanges", true}}, false, "documentChanges", false},
      {"ALE 3.3", Json(), false, "changes", false},
      {"a full client", kFullWorkspaceEdit, true, "documentChanges", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.editor);
    Workspace w({{"src/models/orders.sql", "SELECT 1 AS id, 2 AS amount\n"},
                 {"src/models/report.sql", "SELECT o.id, o.amount FROM quilm.models.orders o\n"},
                 {"src/models/gap.sql", "SELECT * FROM quilm.models.missing\n"},
                 {"src/models/nested.sql", "WITH c AS (SELECT 1 AS a) SELECT c.a FROM c\n"},
                 {"src/models/unsourced.sql", "SELECT 1 AS one FROM quilm.sources.raw.items\n"},
                 {"sources.yml", "sources:\n  raw:\n    tables:\n      orders:\n"}},
                std::nullopt, row.workspace_edit);
    const fs::path report = w.models / "report.sql";
    EXPECT_EQ(w.publish(report), Json::array());
    EXPECT_EQ(w.publish(w.models / "nested.sql"), Json::array());

    const Json model = w.rename(report, 0, 42, "sales");
    if (row.moves_files) {
      ASSERT_TRUE(model["result"].contains("documentChanges")) << model.dump();
      EXPECT_EQ(model["result"]["documentChanges"].back()["kind"], "rename");
    } else {
      EXPECT_EQ(error_code(model), -32803);
      EXPECT_EQ(model["error"]["message"],
                "Cannot rename model 'orders' to 'sales': the editor does not rename files (its "
                "workspaceEdit.resourceOperations lacks \"rename\"), and the model's file must "
                "move with it");
    }
    const Json column = w.rename(report, 0, 16, "total");
    ASSERT_TRUE(column["result"].is_object()) << column.dump();
    EXPECT_EQ(column["result"].size(), 1u) << column.dump();
    EXPECT_TRUE(column["result"].contains(row.shape)) << column.dump();

    const Json diagnostics = w.publish(w.models / "gap.sql");
    ASSERT_EQ(diagnostics.size(), 1u);
    Json params = {{"textDocument", {{"uri", file_uri(w.models / "gap.sql")}}},
                   {"range", diagnostics[0]["range"]},
                   {"context", {{"diagnostics", diagnostics}}}};
    const Json fixes = w.ask("textDocument/codeAction", params).value_or(Json())["result"];
    EXPECT_EQ(fixes.is_array() && fixes.size() == 1 &&
                  fixes[0]["title"] == "Create model 'missing'",
              row.creates_files)
        << fixes.dump();

    const Json inline_cte = w.actions_at(w.models / "nested.sql", 0, 6);
    ASSERT_EQ(inline_cte.size(), 1u) << inline_cte.dump();
    EXPECT_TRUE(inline_cte[0]["edit"].contains(row.shape)) << inline_cte.dump();

    // A sources fix too, with the version of the sources file once the editor has it open.
    const fs::path unsourced = w.models / "unsourced.sql";
    ASSERT_EQ(w.publish(unsourced).size(), 1u);
    for (const bool open : {false, true}) {
      if (open) {
        const fs::path yml = w.project / "sources.yml";
        w.client.notify("textDocument/didOpen", did_open(file_uri(yml), read_file(yml)));
      }
      const Json add = w.actions_at(unsourced, 0, 40);
      ASSERT_EQ(add.size(), 1u) << add.dump();
      EXPECT_EQ(add[0]["title"], "Add table 'items' to source 'raw'");
      ASSERT_TRUE(add[0]["edit"].contains(row.shape)) << add.dump();
      if (std::string(row.shape) == "documentChanges") {
        EXPECT_EQ(add[0]["edit"]["documentChanges"][0]["textDocument"]["version"],
                  open ? Json(1) : Json(nullptr));
      }
    }
  }
}

// A model rename changes the server's view only once the editor has made the move: never when it
// declines it, and then on the first of the editor's closing of the old file, opening of the new
// one, a watched-file event or the next request. Before, every model still resolves; after, the
// readers the edit changed on disk are read again and published clean, and later edits name the
// files that are there.
TEST(Edits, AModelMovesInTheServersViewOnceTheEditorMovedIt) {
  enum class Then { Declined, ClosesOld, OpensNew, WatchedEvent, NextRequest };
  const std::vector<std::pair<const char*, Then>> rows = {
      {"declined", Then::Declined},
      {"the old file closed", Then::ClosesOld},
      {"the new file opened", Then::OpensNew},
      {"a watched-file event", Then::WatchedEvent},
      {"the next request", Then::NextRequest},
  };
  for (const auto& [name, then] : rows) {
    SCOPED_TRACE(name);
    Workspace w({{"src/models/orders.sql", "SELECT 1 AS id, 2 AS amount\n"},
                 {"src/models/report.sql", "SELECT o.id, o.amount FROM quilm.models.orders o\n"}});
    const fs::path orders = w.models / "orders.sql";
    const fs::path sales = w.models / "sales.sql";
    const fs::path report = w.models / "report.sql";
    EXPECT_EQ(w.publish(orders), Json::array());
    const Json answer = w.rename(report, 0, 42, "sales");
    ASSERT_TRUE(answer["result"].contains("documentChanges")) << answer.dump();
    if (then != Then::Declined) w.apply(answer["result"]);
    const bool moved = then != Then::Declined;
    switch (then) {
      case Then::ClosesOld:
        w.client.notify("textDocument/didClose",
                        Json{{"textDocument", {{"uri", file_uri(orders)}}}});
        break;
      case Then::OpensNew:
        EXPECT_EQ(w.publish(sales), Json::array());
        break;
      case Then::WatchedEvent:
        w.client.notify("workspace/didChangeWatchedFiles",
                        Json{{"changes",
                              Json::array({Json{{"uri", file_uri(orders)}, {"type", 3}},
                                           Json{{"uri", file_uri(sales)}, {"type", 1}}})}});
        break;
      case Then::Declined:
      case Then::NextRequest:
        break;
    }
    if (then != Then::Declined && then != Then::NextRequest) {
      // Taken in: the reader, changed on disk while closed, is read again and published clean.
      const auto clean = [&](const Json& m) {
        return m["params"]["uri"] == file_uri(report) && m["params"]["diagnostics"].empty();
      };
      EXPECT_TRUE(w.client.wait_notification("textDocument/publishDiagnostics", 10s, clean));
    }
    // A column rename edits the model where its file is now, and no file that is not there.
    const Json column = w.rename(report, 0, 16, "total");
    ASSERT_TRUE(column["result"].contains("documentChanges")) << column.dump();
    std::set<fs::path> edited;
    for (const Json& change : column["result"]["documentChanges"])
      edited.insert(path_of(change["textDocument"]["uri"]));
    EXPECT_EQ(edited, (std::set<fs::path>{report, moved ? sales : orders})) << column.dump();
    w.apply(column["result"]);
    // The refresh after the move was taken in may still be publishing the files' earlier texts.
    EXPECT_EQ(w.publish(moved ? sales : orders, moved && then != Then::OpensNew, true),
              Json::array());
    EXPECT_EQ(w.publish(report, true, true), Json::array());
  }
}

// A change of the renamed file that crosses the answer (sent before the editor applied it), or
// comes late for its old name, does not bring back a model that no file holds.
TEST(Edits, AChangeOfAMovedFileUnderItsOldNameRegistersNothing) {
  Workspace w({{"src/models/orders.sql", "SELECT 1 AS id\n"},
               {"src/models/report.sql", "SELECT o.id FROM quilm.models.orders o\n"}});
  const fs::path orders = w.models / "orders.sql";
  const fs::path sales = w.models / "sales.sql";
  EXPECT_EQ(w.publish(orders), Json::array());
  const Json answer = w.rename(w.models / "report.sql", 0, 34, "sales");
  ASSERT_TRUE(answer["result"].contains("documentChanges")) << answer.dump();
  EXPECT_EQ(w.publish(orders, false), Json::array());  // crossing the answer
  w.apply(answer["result"]);
  w.client.notify("textDocument/didClose", Json{{"textDocument", {{"uri", file_uri(orders)}}}});
  EXPECT_EQ(w.publish(sales), Json::array());
  w.client.notify("textDocument/didChange",
                  did_change(file_uri(orders), "SELECT 1 AS id\n", ++w.version));
  w.dir.file("proj/src/models/stale.sql", "SELECT * FROM quilm.models.orders\n");
  const Json stale = w.publish(w.models / "stale.sql");
  ASSERT_EQ(stale.size(), 1u) << stale.dump();
  EXPECT_EQ(stale[0]["code"], "undefined-model-ref");
  EXPECT_EQ(w.publish(w.models / "report.sql"), Json::array());
}

TEST(Edits, ACteAndAColumnRenamedThenReopenedClean) {
  Workspace w(
      {{"src/models/base.sql", "SELECT 1 AS id, 2 AS amount\n"},
       {"src/models/mid.sql",
        "WITH recent AS (SELECT * FROM quilm.models.base)\nSELECT r.amount FROM recent r\n"},
       {"src/models/top.sql", "SELECT b.amount FROM quilm.models.base b\n"},
       {"src/models/pair.sql",
        "WITH w AS (SELECT 1 AS z)\nSELECT w.z, t.id FROM w JOIN quilm.models.base t ON TRUE\n"}});
  const fs::path mid = w.models / "mid.sql";
  EXPECT_EQ(w.publish(mid), Json::array());
  const Json cte = w.rename(mid, 1, 23, "latest");
  // An edit of an open document, so it names the document's version.
  ASSERT_TRUE(cte["result"].contains("documentChanges")) << cte.dump();
  w.apply(cte["result"]);
  EXPECT_EQ(read_file(mid),
            "WITH latest AS (SELECT * FROM quilm.models.base)\nSELECT r.amount FROM latest r\n");
  EXPECT_EQ(w.publish(mid, false), Json::array());

  // A column read from a model: the reference, the model's select item that names it, and the
  // other reader, through its CTE's `*`.
  const fs::path top = w.models / "top.sql";
  EXPECT_EQ(w.publish(top), Json::array());
  const Json column = w.rename(top, 0, 10, "total");
  const Json expected = {
      {"documentChanges",
       Json::array(
           {w.text_document_edit(top, Json::array({edit(0, 9, 15, "total")})),
            w.text_document_edit(w.models / "base.sql", Json::array({edit(0, 21, 27, "total")})),
            w.text_document_edit(mid, Json::array({edit(1, 9, 15, "total")}))})}};
  ASSERT_EQ(column["result"], expected);
  w.apply(column["result"]);
  EXPECT_EQ(read_file(top), "SELECT b.total FROM quilm.models.base b\n");
  EXPECT_EQ(w.publish(w.models / "base.sql"), Json::array());
  EXPECT_EQ(w.publish(top, false), Json::array());
  EXPECT_EQ(w.publish(mid, false), Json::array());

  // A CTE's column read through its qualifier beside another table: the CTE's item too.
  const fs::path pair = w.models / "pair.sql";
  EXPECT_EQ(w.publish(pair), Json::array());
  const Json cte_column = w.rename(pair, 1, 9, "y");
  ASSERT_TRUE(cte_column["result"].contains("documentChanges")) << cte_column.dump();
  w.apply(cte_column["result"]);
  EXPECT_EQ(read_file(pair),
            "WITH w AS (SELECT 1 AS y)\nSELECT w.y, t.id FROM w JOIN quilm.models.base t ON TRUE\n");
  EXPECT_EQ(w.publish(pair, false), Json::array());
}

// The everyday layered project: two models named orders, one in a staging folder. Every edit acts
// on the model the whole path names, and the project checks clean afterwards.
TEST(Edits, InALayeredProjectEditsActOnTheModelThePathNames) {
  Workspace w({{"src/models/staging/orders.sql", "SELECT 1 AS id, 2 AS amount\n"},
               {"src/models/orders.sql", "SELECT 3 AS id, 4 AS amount\n"},
               {"src/models/top_reader.sql", "SELECT o.amount FROM quilm.models.orders o\n"},
               {"src/models/top_next.sql", "SELECT amount FROM quilm.models.top_reader\n"},
               {"src/models/stg_reader.sql", "SELECT s.id FROM quilm.models.staging.orders s\n"}});
  const fs::path staging = w.models / "staging/orders.sql";
  const fs::path orders = w.models / "orders.sql";
  const fs::path top_reader = w.models / "top_reader.sql";
  const fs::path top_next = w.models / "top_next.sql";
  const fs::path stg_reader = w.models / "stg_reader.sql";
  const std::vector<fs::path> all = {staging, orders, top_reader, top_next, stg_reader};
  for (const fs::path& path : all) EXPECT_EQ(w.publish(path), Json::array()) << path;

  // A column's definition is in the model its reader's path names.
  const Json definition =
      w.ask("textDocument/definition", position_params(file_uri(stg_reader), 0, 9))
          .value_or(Json())["result"];
  EXPECT_EQ(definition["uri"], file_uri(staging)) << definition.dump();

  // A column renamed: the model it comes from, its reader, and the model that passes it on by its
  // bare name; the staging namesake stays.
  const Json column = w.rename(top_reader, 0, 10, "total");
  ASSERT_TRUE(column["result"].contains("documentChanges")) << column.dump();
  w.apply(column["result"]);
  EXPECT_EQ(read_file(orders), "SELECT 3 AS id, 4 AS total\n");
  EXPECT_EQ(read_file(top_reader), "SELECT o.total FROM quilm.models.orders o\n");
  EXPECT_EQ(read_file(top_next), "SELECT total FROM quilm.models.top_reader\n");
  EXPECT_EQ(read_file(staging), "SELECT 1 AS id, 2 AS amount\n");
  for (const fs::path& path : all) EXPECT_EQ(w.publish(path, false), Json::array()) << path;

  // The top-level model renamed: its reader and its file, never the staging one.
  const Json model = w.rename(top_reader, 0, 37, "sales");
  const Json expected = {
      {"documentChanges",
       Json::array({w.text_document_edit(top_reader, Json::array({edit(0, 33, 39, "sales")})),
                    Json{{"kind", "rename"},
                         {"oldUri", file_uri(orders)},
                         {"newUri", file_uri(w.models / "sales.sql")}}})}};
  ASSERT_EQ(model["result"], expected);
  w.apply(model["result"]);
  EXPECT_EQ(read_file(staging), "SELECT 1 AS id, 2 AS amount\n");
  for (const fs::path& path : {top_reader, top_next, stg_reader, staging})
    EXPECT_EQ(w.publish(path, false), Json::array()) << path;
  EXPECT_EQ(w.publish(w.models / "sales.sql"), Json::array());
}

// Renames across a layered project, each applied as the editor applies it and every model checked
// again afterwards: a model in a subfolder, a column from a reader, at its alias, in a CTE, passed
// on from a source, and the relation of a qualifier; or refused with the reason.
TEST(Edits, EveryRenameLeavesTheProjectWholeOrIsRefused) {
  const std::string sources =
      "sources:\n  shop:\n    tables:\n      orders:\n        columns:\n"
      "          - name: id\n            type: INTEGER\n"
      "          - name: status\n            type: VARCHAR\n";
  Workspace w({{"sources.yml", sources},
               {"src/models/staging/payments.sql", "SELECT 1 AS id, 2 AS amount\n"},
               {"src/models/payments.sql", "SELECT 3 AS id\n"},
               {"src/models/r.sql", "SELECT p.id FROM quilm.models.staging.payments p\n"},
               {"src/models/base.sql", "SELECT 1 AS id, 2 AS amount\n"},
               {"src/models/a.sql", "SELECT b.amount FROM quilm.models.base b\n"},
               {"src/models/z.sql", "SELECT b.amount FROM quilm.models.base b\n"},
               {"src/models/paid.sql",
                "WITH paid AS (SELECT sum(amount) AS paid_amount FROM quilm.models.base)\n"
                "SELECT p.paid_amount FROM paid p\n"},
               {"src/models/stg.sql", "SELECT id, status FROM quilm.sources.shop.orders\n"},
               {"src/models/sr.sql", "SELECT s.status FROM quilm.models.stg s\n"},
               {"src/models/all_orders.sql", "SELECT * FROM quilm.sources.shop.orders\n"},
               {"src/models/ar.sql", "SELECT o.status FROM quilm.models.all_orders o\n"}});
  // Every model's diagnostics as they were before any rename (a moved file has none): each
  // file is sent once as it is on disk, then asked again once all of them are, and must show
  // nothing new.
  std::map<fs::path, Json> before;
  std::set<fs::path> open;
  const auto clean = [&](const std::string& after) {
    std::vector<fs::path> models;
    for (const auto& entry : fs::recursive_directory_iterator(w.models)) {
      if (entry.path().extension() == ".sql") models.push_back(entry.path());
    }
    for (const fs::path& path : models) w.publish(path, open.insert(path).second);
    for (const fs::path& path : models) {
      const Json now = w.publish(path, false);
      if (after.empty()) before[path] = now;
      EXPECT_EQ(now, before.contains(path) ? before[path] : Json::array())
          << path << " after " << after;
    }
  };
  // The cursor on line 0 of the file, `into` characters into the first `needle`.
  const auto at = [&](const fs::path& path, const std::string& needle, int into = 1) {
    return static_cast<int>(read_file(path).find(needle)) + into;
  };
  const auto renamed = [&](const fs::path& path, const std::string& needle,
                           const std::string& name) {
    const Json answer = w.rename(path, 0, at(path, needle), name);
    EXPECT_TRUE(answer.contains("result") && answer["result"].contains("documentChanges"))
        << answer.dump();
    if (answer.contains("result") && answer["result"].is_object())
      apply_workspace_edit(answer["result"]);
    clean("renaming " + needle + " to " + name);
  };
  clean("");

  // A model in a subfolder: its file moves within the folder, its references keep the folder.
  const fs::path r = w.models / "r.sql";
  renamed(r, "payments", "paid");
  EXPECT_EQ(read_file(r), "SELECT p.id FROM quilm.models.staging.paid p\n");
  EXPECT_TRUE(fs::exists(w.models / "staging/paid.sql"));
  EXPECT_EQ(read_file(w.models / "payments.sql"), "SELECT 3 AS id\n");

  // A column from one reader: its definition and the other readers.
  renamed(w.models / "a.sql", "amount", "total");
  EXPECT_EQ(read_file(w.models / "base.sql"), "SELECT 1 AS id, 2 AS total\n");
  EXPECT_EQ(read_file(w.models / "z.sql"), "SELECT b.total FROM quilm.models.base b\n");

  // At its alias: the alias and every reader.
  renamed(w.models / "base.sql", "total", "amount");
  EXPECT_EQ(read_file(w.models / "a.sql"), "SELECT b.amount FROM quilm.models.base b\n");

  // A CTE's column at its alias: the alias and its use.
  const fs::path paid = w.models / "paid.sql";
  renamed(paid, "paid_amount", "paid_total");
  EXPECT_EQ(read_file(paid),
            "WITH paid AS (SELECT sum(amount) AS paid_total FROM quilm.models.base)\n"
            "SELECT p.paid_total FROM paid p\n");

  // Passed on from a source: the model reading the source names it by an alias.
  renamed(w.models / "sr.sql", "status", "order_status");
  EXPECT_EQ(read_file(w.models / "stg.sql"),
            "SELECT id, status AS order_status FROM quilm.sources.shop.orders\n");
  EXPECT_EQ(read_file(w.project / "sources.yml"), sources);
  // Through `*` no alias can be written: refused.
  const fs::path ar = w.models / "ar.sql";
  const Json refused = w.rename(ar, 0, at(ar, "status"), "order_status");
  EXPECT_EQ(error_code(refused), -32803);
  EXPECT_EQ(refused["error"]["message"],
            "Cannot rename column 'status': model 'all_orders' takes it from the source table "
            "shop.orders through '*', and a source table's columns keep their names");

  // On a qualifier: the alias it names.
  const fs::path a = w.models / "a.sql";
  Json prepare = position_params(file_uri(a), 0, 7);
  EXPECT_EQ(w.ask("textDocument/prepareRename", prepare).value_or(Json())["result"],
            (Json{{"range", {{"start", {{"line", 0}, {"character", 7}}},
                             {"end", {{"line", 0}, {"character", 8}}}}},
                  {"placeholder", "b"}}));
  const Json alias = w.rename(a, 0, 7, "base_row");
  ASSERT_TRUE(alias.contains("result") && alias["result"].is_object()) << alias.dump();
  apply_workspace_edit(alias["result"]);
  EXPECT_EQ(read_file(a), "SELECT base_row.amount FROM quilm.models.base base_row\n");
  clean("renaming the alias b");
}

// Files outside every workspace folder and project are never edited, created or moved: a
// namesake opened from elsewhere keeps its name, a reader opened from elsewhere its text, and a
// document whose URI climbs out of the workspace with ".." is offered no new files beside it.
// The rename of model `orders` (src/models) to `sales` when `report` ("SELECT * FROM
// quilm.models.orders") is its one reader edited: that edit and the move of the model's file.
Json orders_renamed_to_sales(const Workspace& w, const fs::path& report) {
  return {{"documentChanges",
           Json::array({w.text_document_edit(report, Json::array({edit(0, 27, 33, "sales")})),
                        Json{{"kind", "rename"},
                             {"oldUri", file_uri(w.models / "orders.sql")},
                             {"newUri", file_uri(w.models / "sales.sql")}}})}};
}

TEST(Edits, NothingOutsideTheWorkspaceIsEditedCreatedOrMoved) {
  Workspace w({{"src/models/orders.sql", "SELECT 1 AS id\n"},
               {"src/models/report.sql", "SELECT * FROM quilm.models.orders\n"}});
  TempDir elsewhere;
  const fs::path namesake = elsewhere.file("orders.sql", "SELECT 2 AS id\n");
  const fs::path reader = elsewhere.file("reader.sql", "SELECT * FROM quilm.models.orders\n");
  const fs::path report = w.models / "report.sql";
  w.publish(report);
  w.publish(namesake);
  w.publish(reader);
  const Json answer = w.rename(report, 0, 30, "sales");
  EXPECT_EQ(answer["result"], orders_renamed_to_sales(w, report)) << answer.dump();

  // "%2e%2e" climbs like "..": the document is the file outside, and no fix creates a file there.
  const fs::path outside = elsewhere.file("x.sql", "SELECT * FROM quilm.models.missing\n");
  std::string climbing = file_uri(w.models) + "/..";
  for (fs::path up = w.models.parent_path(); up != up.root_path(); up = up.parent_path())
    climbing += "/%2e%2E";
  climbing += file_uri(outside).substr(std::string("file://").size());
  w.client.notify("textDocument/didOpen", did_open(climbing, read_file(outside)));
  ASSERT_TRUE(wait_publication(w.client, climbing));
  const Json at = {{"line", 0}, {"character", 30}};
  const Json actions = w.ask("textDocument/codeAction",
                             {{"textDocument", {{"uri", climbing}}},
                              {"range", {{"start", at}, {"end", at}}},
                              {"context", {{"diagnostics", Json::array()}}}})
                           .value_or(Json())["result"];
  for (const Json& action : actions.is_array() ? actions : Json::array())
    EXPECT_FALSE(action.dump().find("\"create\"") != std::string::npos) << action.dump();
  EXPECT_FALSE(fs::exists(elsewhere.root() / "missing.sql"));
}

// The edit boundary with a project outside every workspace folder: once one of its documents was
// opened (and also once closed again), a rename in the workspace leaves its namesake's readers
// alone, no quick fix creates a model there, and a model never moves onto a link, even one that
// leads nowhere.
TEST(Edits, AProjectOutsideTheWorkspaceFoldersIsNeverEdited) {
  struct Case {
    const char* name;
    bool closed;
  };
  for (const Case& c : {Case{"opened", false}, Case{"opened and closed", true}}) {
    SCOPED_TRACE(c.name);
    Workspace w({{"src/models/orders.sql", "SELECT 1 AS id\n"},
                 {"src/models/report.sql", "SELECT * FROM quilm.models.orders\n"}});
    TempDir elsewhere;
    elsewhere.file("quilm.yml", "name: e\npaths: [models]\ntargets: {}\n");
    elsewhere.file("models/orders.sql", "SELECT 2 AS id\n");
    const fs::path reader = elsewhere.file(
        "models/reader.sql", "SELECT o.id FROM quilm.models.orders o, quilm.models.missing m\n");
    w.publish(reader);
    if (c.closed) {
      w.client.notify("textDocument/didClose", {{"textDocument", {{"uri", file_uri(reader)}}}});
      w.versions.erase(reader);
    }
    const fs::path report = w.models / "report.sql";
    w.publish(report);
    fs::create_symlink(elsewhere.root() / "nowhere.sql", w.models / "dangling.sql");
    const Json onto_link = w.rename(report, 0, 30, "dangling");
    EXPECT_EQ(onto_link.value("error", Json::object()).value("message", ""),
              "Cannot rename model 'orders' to 'dangling': " +
                  (w.models / "dangling.sql").string() + " already exists")
        << onto_link.dump();
    const Json answer = w.rename(report, 0, 30, "sales");
    EXPECT_EQ(answer["result"], orders_renamed_to_sales(w, report)) << answer.dump();
    const Json actions = w.actions_at(reader, 0, 55);
    for (const Json& action : actions.is_array() ? actions : Json::array())
      EXPECT_EQ(action.dump().find("\"create\""), std::string::npos) << action.dump();
  }
}

// Sources lines added by quick fixes land in the block of the source the query names, and the
// error is gone once the sources file is reopened.
TEST(Edits, SourcesFixesLandInTheirOwnSourcesBlock) {
  const std::string sources =
      "sources:\n  raw:\n    tables:\n      orders:\n        columns:\n          - name: id\n"
      "  stage:\n    tables:\n      orders:\n        columns:\n          - name: id\n";
  Workspace w({{"sources.yml", sources},
               {"src/models/report.sql", "SELECT 1 AS one FROM quilm.sources.raw.customers\n"},
               {"src/models/staged.sql", "SELECT o.note FROM quilm.sources.stage.orders o\n"}});
  const fs::path yml = w.project / "sources.yml";
  struct Case {
    fs::path model;
    std::string code;
    std::string title;
    std::string sources;  // once the fix is applied
  };
  const std::vector<Case> cases = {
      {w.models / "report.sql", "undefined-source", "Add table 'customers' to source 'raw'",
       "sources:\n  raw:\n    tables:\n      orders:\n        columns:\n          - name: id\n"
       "      customers:\n        columns:\n          - name: id\n"
       "  stage:\n    tables:\n      orders:\n        columns:\n          - name: id\n"},
      {w.models / "staged.sql", "undeclared-column", "Add column 'note' to source table 'orders'",
       "sources:\n  raw:\n    tables:\n      orders:\n        columns:\n          - name: id\n"
       "      customers:\n        columns:\n          - name: id\n"
       "  stage:\n    tables:\n      orders:\n        columns:\n          - name: id\n"
       "          - name: note\n"},
  };
  bool opened = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const Json action = w.fix_of(c.model, c.code, c.title);
    ASSERT_FALSE(action.is_null());
    w.apply(action["edit"]);
    EXPECT_EQ(read_file(yml), c.sources);
    w.client.backlog().clear();
    w.client.notify(opened ? "textDocument/didChange" : "textDocument/didOpen",
                    opened ? did_change(file_uri(yml), read_file(yml), ++w.version)
                           : did_open(file_uri(yml), read_file(yml)));
    w.versions[yml] = opened ? w.version : 1;
    opened = true;
    // A publication of the model without an error follows (the column added has no type: a
    // warning may remain); publications from before the change may come first.
    const auto no_error = [&](const Json& m) {
      if (m["params"]["uri"] != file_uri(c.model)) return false;
      const Json& diagnostics = m["params"]["diagnostics"];
      return std::none_of(diagnostics.begin(), diagnostics.end(),
                          [](const Json& d) { return d["severity"] == 1; });
    };
    EXPECT_TRUE(w.client.wait_notification("textDocument/publishDiagnostics", 10s, no_error));
  }
}

// A seed is typed from its first rows, however long it is: a reader sees the column as the first
// hundred rows have it. Pinning the schema is a promise about every row, so the sidecar's types
// admit the rows after them too.
TEST(Edits, ALongSeedIsTypedFromItsFirstRowsAndPinnedOverEveryRow) {
  std::string rows = "sku,qty\n";
  for (int i = 0; i < 100; ++i) rows += "s" + std::to_string(i) + "," + std::to_string(i) + "\n";
  rows += "late,n/a\n";
  for (int i = 0; i < 200000; ++i) rows += "t,1\n";
  const std::string reader = "select s.qty from quilm.seeds.stock as s\n";
  Workspace w({{"src/seeds/stock.csv", rows}, {"src/models/stock_levels.sql", reader}});
  const fs::path csv = w.project / "src/seeds/stock.csv";
  const fs::path sidecar = w.project / "src/seeds/stock.yml";

  EXPECT_EQ(w.publish(w.models / "stock_levels.sql"), Json::array());
  const std::optional<Json> hover = w.ask(
      "textDocument/hover", position_params(file_uri(w.models / "stock_levels.sql"), 0, 30));
  ASSERT_TRUE(hover);
  EXPECT_EQ((*hover)["result"]["contents"]["value"],
            "**Seed: seeds.stock**\n\nColumns:\n- `sku` (TEXT)\n- `qty` (INTEGER)\n");

  const Json action = w.fix_of(csv, "missing-seed-sidecar", "Pin schema to sidecar YAML");
  ASSERT_FALSE(action.is_null());
  w.apply(action["edit"]);
  EXPECT_EQ(read_file(sidecar),
            "columns:\n  - name: sku\n    type: TEXT\n  - name: qty\n    type: TEXT\n");
}

// A sources file written in flow style takes each new entry in its own style: nothing it declared
// is lost (no second key of a source's name), and the fixed model and a reader of the old table
// are clean once it is reopened.
TEST(Edits, SourcesFixesWriteIntoAFlowStyleFile) {
  const std::string flow =
      "sources:\n  shop: {tables: {orders: {columns: [{name: id, type: INTEGER}]}}}\n";
  const std::string all_flow =
      "sources: {shop: {tables: {orders: {columns: [{name: id, type: INTEGER}]}}}}\n";
  struct Case {
    std::string sources;
    std::string model;  // its text
    std::string code;
    std::string title;
    std::string fixed;  // the sources file once the fix is applied
  };
  const std::vector<Case> cases = {
      {flow, "SELECT 1 AS one FROM quilm.sources.shop.refunds\n", "undefined-source",
       "Add table 'refunds' to source 'shop'",
       "sources:\n  shop: {tables: {orders: {columns: [{name: id, type: INTEGER}]}, "
       "refunds: {columns: [{name: id}]}}}\n"},
      {flow, "SELECT o.note FROM quilm.sources.shop.orders o\n", "undeclared-column",
       "Add column 'note' to source table 'orders'",
       "sources:\n  shop: {tables: {orders: {columns: [{name: id, type: INTEGER}, {name: note}]}}}\n"},
      {all_flow, "SELECT 1 AS one FROM quilm.sources.stage.items\n", "undefined-source",
       "Add source 'stage' with table 'items'",
       "sources: {shop: {tables: {orders: {columns: [{name: id, type: INTEGER}]}}}, "
       "stage: {tables: {items: {columns: [{name: id}]}}}}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Workspace w({{"sources.yml", c.sources},
                 {"src/models/fixed.sql", c.model},
                 {"src/models/reader.sql", "SELECT o.id FROM quilm.sources.shop.orders o\n"}});
    const fs::path yml = w.project / "sources.yml";
    const fs::path model = w.models / "fixed.sql";
    const Json action = w.fix_of(model, c.code, c.title);
    ASSERT_FALSE(action.is_null());
    w.apply(action["edit"]);
    EXPECT_EQ(read_file(yml), c.fixed);
    w.client.backlog().clear();
    EXPECT_EQ(w.publish(yml), Json::array());  // nothing doubled
    // The model is published again without its error (an added column has no type: a warning
    // may stay).
    const auto no_error = [&](const Json& m) {
      if (m["params"]["uri"] != file_uri(model)) return false;
      const Json& published = m["params"]["diagnostics"];
      return std::none_of(published.begin(), published.end(),
                          [](const Json& d) { return d["severity"] == 1; });
    };
    EXPECT_TRUE(w.client.wait_notification("textDocument/publishDiagnostics", 10s, no_error));
    EXPECT_EQ(w.publish(w.models / "reader.sql"), Json::array());
  }
}

// A source or table key written twice in the sources file: the later definition is the one read,
// and the sources file's own document shows it at the later key, until the doubling is gone.
TEST(Edits, ADoubledKeyIsShownOnTheSourcesFile) {
  struct Case {
    std::string text;
    std::string message;
    int line;
    int start;
    int end;
    std::string mended;
  };
  const std::vector<Case> cases = {
      {"sources:\n  shop: {tables: {orders: {}}}\n  shop:\n    tables:\n      refunds:\n",
       "Source 'shop' is declared twice: this declaration replaces the one at line 2", 2, 2, 6,
       "sources:\n  shop: {tables: {orders: {}, refunds: {}}}\n"},
      {"sources:\n  shop:\n    tables:\n      orders:\n      orders:\n        columns:\n"
       "          - name: id\n",
       "Table 'orders' of source 'shop' is declared twice: this declaration replaces the one at "
       "line 4",
       4, 6, 12,
       "sources:\n  shop:\n    tables:\n      orders:\n        columns:\n          - name: id\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Workspace w({{"sources.yml", c.text}});
    const fs::path yml = w.project / "sources.yml";
    const Json shown = w.publish(yml);
    ASSERT_EQ(shown.size(), 1u) << shown.dump();
    EXPECT_EQ(shown[0]["message"], c.message);
    EXPECT_EQ(shown[0]["code"], "yaml-parse-error");
    EXPECT_EQ(shown[0]["severity"], 2);
    EXPECT_EQ(shown[0]["range"], (Json{{"start", {{"line", c.line}, {"character", c.start}}},
                                       {"end", {{"line", c.line}, {"character", c.end}}}}));
    w.dir.file("proj/sources.yml", c.mended);
    EXPECT_EQ(w.publish(yml, false, true), Json::array());
  }
}

TEST(Edits, QuickFixesAndRefactoringsApplyCleanly) {
  Workspace w({{"src/models/report.sql", "SELECT * FROM quilm.models.missing\n"},
               {"src/models/nested.sql", "SELECT s.a FROM (SELECT 1 AS a) s\n"},
               {"src/models/crlf.sql", "SELECT s.a\r\nFROM (SELECT 1 AS a) s\r\n"}});
  const fs::path report = w.models / "report.sql";
  const Json diagnostics = w.publish(report);
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_EQ(diagnostics[0]["code"], "undefined-model-ref");

  Json params = {{"textDocument", {{"uri", file_uri(report)}}},
                 {"range", diagnostics[0]["range"]},
                 {"context", {{"diagnostics", diagnostics}}}};
  const Json actions = w.ask("textDocument/codeAction", params).value_or(Json())["result"];
  ASSERT_EQ(actions.size(), 1u) << actions.dump();
  const fs::path created = w.models / "missing.sql";
  EXPECT_EQ(
      actions[0],
      (Json{{"title", "Create model 'missing'"},
            {"kind", "quickfix"},
            {"edit",
             {{"documentChanges",
               Json::array(
                   {Json{{"kind", "create"}, {"uri", file_uri(created)}},
                    w.text_document_edit(
                        created, Json::array({edit(0, 0, 0,
                                                   "SELECT\n    -- TODO: implement "
                                                   "missing\n    1 AS placeholder\n")}))})}}}}));
  w.apply(actions[0]["edit"]);
  EXPECT_EQ(w.publish(created), Json::array());
  EXPECT_EQ(w.publish(report, false), Json::array());

  // The derived table extracted, then the new CTE inlined again: clean each time.
  const fs::path nested = w.models / "nested.sql";
  EXPECT_EQ(w.publish(nested), Json::array());
  const Json extract = w.actions_at(nested, 0, 20);
  ASSERT_EQ(extract.size(), 1u) << extract.dump();
  EXPECT_EQ(extract[0]["kind"], "refactor.extract");
  w.apply(extract[0]["edit"]);
  EXPECT_EQ(read_file(nested), "WITH cte_1 AS (SELECT 1 AS a)\nSELECT s.a FROM cte_1 s\n");
  EXPECT_EQ(w.publish(nested, false), Json::array());
  const Json inline_back = w.actions_at(nested, 0, 6);
  ASSERT_EQ(inline_back.size(), 1u) << inline_back.dump();
  EXPECT_EQ(inline_back[0]["title"], "Inline CTE 'cte_1'");
  w.apply(inline_back[0]["edit"]);
  EXPECT_EQ(read_file(nested), "SELECT s.a FROM (SELECT 1 AS a) s\n");
  EXPECT_EQ(w.publish(nested, false), Json::array());

  // In a file whose lines end in CRLF, the inserted line does too.
  const fs::path crlf = w.models / "crlf.sql";
  EXPECT_EQ(w.publish(crlf), Json::array());
  const Json extract_crlf = w.actions_at(crlf, 1, 8);
  ASSERT_EQ(extract_crlf.size(), 1u) << extract_crlf.dump();
  w.apply(extract_crlf[0]["edit"]);
  EXPECT_EQ(read_file(crlf), "WITH cte_1 AS (SELECT 1 AS a)\r\nSELECT s.a\r\nFROM cte_1 s\r\n");
  EXPECT_EQ(w.publish(crlf, false), Json::array());
}

TEST(Edits, SectionsOfAMultiModelFileAreEditedInTheHostFile) {
  const std::string text =
      "--- name: sect_a ---\n---\nSELECT 1 AS id, 2 AS amount\n"
      "--- name: sect_b ---\n---\nSELECT s.amount FROM quilm.models.sect_a s\n";
  Workspace w({{"src/models/multi.sql", text}});
  const fs::path multi = w.models / "multi.sql";
  EXPECT_EQ(w.publish(multi), Json::array());

  // A model that is one section of a file has no file of its own to move.
  const Json refused = w.rename(multi, 5, 37, "other");
  EXPECT_EQ(error_code(refused), -32803);
  EXPECT_EQ(refused["error"]["message"],
            "Cannot rename model 'sect_a': it is defined in a section of " + multi.string());

  // A column: the reference and the definition, each on its own lines of the host file, in one
  // list (a second list of the host would count over the text the first leaves, at a version the
  // editor has moved past).
  const Json column = w.rename(multi, 5, 10, "total");
  const Json expected = {
      {"documentChanges", Json::array({w.text_document_edit(
                              multi, Json::array({edit(5, 9, 15, "total"),
                                                  edit(2, 21, 27, "total")}))})}};
  ASSERT_EQ(column["result"], expected);
  w.apply(column["result"]);
  EXPECT_EQ(read_file(multi),
            "--- name: sect_a ---\n---\nSELECT 1 AS id, 2 AS total\n"
            "--- name: sect_b ---\n---\nSELECT s.total FROM quilm.models.sect_a s\n");
  EXPECT_EQ(w.publish(multi, false), Json::array());
}

// The editor ends a line at a lone carriage return as well: every position below one counts it,
// in the edits of a file that is not open and in the positions the editor sends and receives.
TEST(Edits, PositionsBelowALoneCarriageReturnCountItAsALineEnd) {
  Workspace w({{"src/models/base.sql",
                "-- note\r-- more 'PLACEHOLDER'\nSELECT 1 AS id, 2 AS amount\n"},
               {"src/models/top.sql",
                "-- note\r-- more\nSELECT b.amount FROM quilm.models.base b\n"},
               {"src/models/bad.sql",
                "-- note\r-- more\nSELECT b.nosuch FROM quilm.models.base b\n"}});
  // The cursor the editor sends, and both files' edits: the defining one is not open.
  const fs::path top = w.models / "top.sql";
  EXPECT_EQ(w.publish(top), Json::array());
  const Json expected = {
      {"documentChanges",
       Json::array({w.text_document_edit(top, Json::array({edit(2, 9, 15, "total")})),
                    w.text_document_edit(w.models / "base.sql",
                                       Json::array({edit(2, 21, 27, "total")}))})}};
  EXPECT_EQ(w.rename(top, 2, 10, "total")["result"], expected);

  const Json diagnostics = w.publish(w.models / "bad.sql");
  ASSERT_FALSE(diagnostics.empty());
  for (const Json& diagnostic : diagnostics) {
    EXPECT_EQ(diagnostic["range"]["start"], (Json{{"line", 2}, {"character", 7}}));
    EXPECT_EQ(diagnostic["range"]["end"], (Json{{"line", 2}, {"character", 15}}));
  }
}

// An astral character before the name on every line: the cursor the editor sends, the range
// prepareRename answers, the edits of the open file and of one not open (each counted over its own
// text) and a diagnostic's range all count it as the agreed unit does (two UTF-16 units, one scalar
// value; an editor offering UTF-8 alone gets UTF-16).
TEST(Edits, AnAstralCharacterCountsInTheAgreedUnitInEveryAnswer) {
  struct Unit {
    const char* name;
    std::optional<Json> offered;
    int astral;  // how many characters the astral character counts
  };
  for (const Unit& unit :
       {Unit{"UTF-16", std::nullopt, 2}, Unit{"UTF-8 offered", Json::array({"utf-8"}), 2},
        Unit{"UTF-32", Json::array({"utf-32"}), 1}}) {
    SCOPED_TRACE(unit.name);
    Workspace w({{"src/models/base.sql", "SELECT '\xF0\x9F\x98\x80' AS e, 2 AS amount\n"},
                 {"src/models/top.sql",
                  "SELECT '\xF0\x9F\x98\x80' AS e, b.amount FROM quilm.models.base b\n"},
                 {"src/models/bad.sql",
                  "SELECT '\xF0\x9F\x98\x80' AS e, b.nosuch FROM quilm.models.base b\n"}},
                unit.offered);
    const int shift = unit.astral - 1;
    const fs::path top = w.models / "top.sql";
    EXPECT_EQ(w.publish(top), Json::array());
    Json at = position_params(file_uri(top), 0, 21 + shift);
    const std::optional<Json> prepared = w.ask("textDocument/prepareRename", at);
    ASSERT_TRUE(prepared);
    EXPECT_EQ((*prepared)["result"], (Json{{"range", edit(0, 19 + shift, 25 + shift, "")["range"]},
                                           {"placeholder", "amount"}}));
    const Json expected = {
        {"documentChanges",
         Json::array(
             {w.text_document_edit(top, Json::array({edit(0, 19 + shift, 25 + shift, "total")})),
              w.text_document_edit(w.models / "base.sql",
                                   Json::array({edit(0, 22 + shift, 28 + shift, "total")}))})}};
    EXPECT_EQ(w.rename(top, 0, 21 + shift, "total")["result"], expected);

    const Json diagnostics = w.publish(w.models / "bad.sql");
    ASSERT_FALSE(diagnostics.empty());
    for (const Json& diagnostic : diagnostics)
      EXPECT_EQ(diagnostic["range"], edit(0, 17 + shift, 25 + shift, "")["range"]);
  }
}

}  // namespace
}  // namespace quilm::e2e

namespace quilm::e2e {
namespace {

// A model file's move reaches the server's view however many messages its own answer causes, and
// a model file the disk shows gone, that the editor has not open, stops resolving whatever the
// bookkeeping says: afterwards a new reader of the old name finds nothing, and one of the new name
// finds the model.
TEST(Edits, AModelMoveOutlastsItsOwnEditsAndAGoneFileStopsResolving) {
  enum class Then { ClosesOldOpensNew, WatchedEvent, LateThenClosesOld, LateThenOpensNew,
                    DeletedReported, DeletedClosed, DeletedStillOpen };
  struct Row {
    const char* name;
    Then then;
    bool resolves;  // the old name, afterwards
  };
  const std::vector<Row> rows = {
      {"40 readers edited, then the old file closed and the new one opened",
       Then::ClosesOldOpensNew, false},
      {"40 readers edited, then a watched-file event", Then::WatchedEvent, false},
      {"the move made after 40 changes elsewhere, then the old file closed",
       Then::LateThenClosesOld, false},
      {"the move made after 40 changes elsewhere, then the new file opened",
       Then::LateThenOpensNew, false},
      {"no rename: the closed file deleted and reported", Then::DeletedReported, false},
      {"no rename: the open file deleted, then closed", Then::DeletedClosed, false},
      {"no rename: the open file deleted, still open", Then::DeletedStillOpen, true},
  };
  constexpr int kReaders = 40;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::pair<std::string, std::string>> files = {
        {"src/models/orders.sql", "SELECT 1 AS id\n"}, {"src/models/other.sql", "SELECT 1 AS id\n"}};
    for (int i = 0; i < kReaders; ++i)
      files.push_back({"src/models/r" + std::to_string(i) + ".sql",
                       "SELECT o.id FROM quilm.models.orders o\n"});
    Workspace w(files);
    const fs::path orders = w.models / "orders.sql";
    const fs::path sales = w.models / "sales.sql";
    const fs::path other = w.models / "other.sql";
    std::vector<fs::path> readers;
    for (int i = 0; i < kReaders; ++i) readers.push_back(w.models / ("r" + std::to_string(i) + ".sql"));
    for (const fs::path& reader : readers) EXPECT_EQ(w.publish(reader), Json::array());
    EXPECT_EQ(w.publish(other), Json::array());
    const auto closes = [&](const fs::path& path) {
      w.client.notify("textDocument/didClose", Json{{"textDocument", {{"uri", file_uri(path)}}}});
      w.versions.erase(path);
    };
    const auto changes = [&](const fs::path& path) {
      w.client.notify("textDocument/didChange",
                      did_change(file_uri(path), read_file(path), ++w.version));
      w.versions[path] = w.version;
    };
    const bool renames = row.then != Then::DeletedReported && row.then != Then::DeletedClosed &&
                         row.then != Then::DeletedStillOpen;
    if (renames) {
      EXPECT_EQ(w.publish(orders), Json::array());
      const Json answer = w.rename(readers[0], 0, 31, "sales");
      ASSERT_TRUE(answer["result"].contains("documentChanges")) << answer.dump();
      const bool late = row.then == Then::LateThenClosesOld || row.then == Then::LateThenOpensNew;
      // The editor goes on with other things before it applies the edit.
      for (int n = 0; late && n < 40; ++n) changes(other);
      if (late) w.ask("textDocument/hover", position_params(file_uri(other), 0, 0));
      // As an editor applies it: the documents' edits first, each a change of its buffer, then
      // the move.
      Json edits = {{"documentChanges", Json::array()}};
      Json moves = edits;
      for (const Json& change : answer["result"]["documentChanges"])
        (change.contains("kind") ? moves : edits)["documentChanges"].push_back(change);
      w.apply(edits);
      for (const fs::path& reader : readers) changes(reader);
      // Once the server has taken in those changes (a request reads after the messages before it),
      // so each of them looked at a disk without the move.
      w.ask("textDocument/hover", position_params(file_uri(other), 0, 0));
      w.apply(moves);
      switch (row.then) {
        case Then::ClosesOldOpensNew:
          closes(orders);
          EXPECT_EQ(w.publish(sales), Json::array());
          break;
        case Then::WatchedEvent:
          break;
        case Then::LateThenClosesOld:
          closes(orders);
          break;
        case Then::LateThenOpensNew:
          EXPECT_EQ(w.publish(sales), Json::array());
          closes(orders);
          break;
        default:
          break;
      }
      if (row.then == Then::WatchedEvent) {
        w.client.notify("workspace/didChangeWatchedFiles",
                        Json{{"changes", Json::array({Json{{"uri", file_uri(orders)}, {"type", 3}},
                                                      Json{{"uri", file_uri(sales)}, {"type", 1}}})}});
      }
    } else {
      if (row.then != Then::DeletedReported) {
        EXPECT_EQ(w.publish(orders), Json::array());
      }
      fs::remove(orders);
      if (row.then == Then::DeletedReported)
        w.client.notify("workspace/didChangeWatchedFiles",
                        Json{{"changes", Json::array({Json{{"uri", file_uri(orders)}, {"type", 3}}})}});
      if (row.then == Then::DeletedClosed) closes(orders);
    }
    const fs::path stale = w.dir.file("proj/src/models/stale.sql", "SELECT * FROM quilm.models.orders\n");
    const Json found = w.publish(stale);
    if (row.resolves) {
      EXPECT_EQ(found, Json::array());
    } else {
      ASSERT_EQ(found.size(), 1u) << found.dump();
      EXPECT_EQ(found[0]["code"], "undefined-model-ref");
    }
    if (renames) {
      const fs::path fresh = w.dir.file("proj/src/models/fresh.sql", "SELECT * FROM quilm.models.sales\n");
      EXPECT_EQ(w.publish(fresh), Json::array());
    }
  }
}

// Every edit of `uri` within `answer` (a workspace edit, or code actions holding them) is labelled
// `version`; counts them in `labelled`.
void label_check(const Json& answer, const std::string& uri, int version, int& labelled) {
  if (answer.is_array()) {
    for (const Json& item : answer) label_check(item, uri, version, labelled);
    return;
  }
  if (!answer.is_object()) return;
  if (answer.contains("edit")) label_check(answer["edit"], uri, version, labelled);
  for (const Json& change : answer.value("documentChanges", Json::array())) {
    if (change.contains("kind") || change["textDocument"]["uri"] != uri) continue;
    EXPECT_EQ(change["textDocument"]["version"], Json(version)) << change.dump();
    ++labelled;
  }
}

// A rename or code action whose document changes right after it, while a move is pending (so the
// request first looks at the disk), is computed on the text it came with: it answers
// ContentModified, or edits labelled with the version it was computed on, never the newer one.
TEST(Edits, AnOvertakenRequestAnswersOnTheTextItCameWith) {
  Workspace w({{"src/models/orders.sql", "SELECT 1 AS id, 2 AS amount\n"},
               {"src/models/report.sql",
                "WITH c AS (SELECT o.id, o.amount FROM quilm.models.orders o) SELECT c.id FROM c\n"}});
  const fs::path report = w.models / "report.sql";
  EXPECT_EQ(w.publish(report), Json::array());
  // Answered, never applied: the move stays pending, and every request looks for it.
  const Json move = w.rename(report, 0, 50, "sales");
  ASSERT_TRUE(move["result"].contains("documentChanges")) << move.dump();
  const std::string texts[] = {
      "WITH c AS (SELECT o.id, o.amount FROM quilm.models.orders o) SELECT c.id FROM c\n",
      "WITH c AS (SELECT o.amount, o.id FROM quilm.models.orders o) SELECT c.id FROM c\n"};
  struct Row {
    const char* request;
    int rounds;
  };
  for (const Row& row : {Row{"textDocument/rename", 8}, Row{"textDocument/codeAction", 8}}) {
    SCOPED_TRACE(row.request);
    for (int round = 0; round < row.rounds; ++round) {
      const int asked_at = w.version;
      Json params = {{"textDocument", {{"uri", file_uri(report)}}}};
      if (std::string(row.request) == "textDocument/rename") {
        // On the column `id`, which the changed text has `amount` in place of.
        params["position"] = {{"line", 0}, {"character", 20}};
        params["newName"] = "ident";
      } else {
        const Json at = {{"line", 0}, {"character", 5}};  // the CTE's name
        params["range"] = {{"start", at}, {"end", at}};
        params["context"] = {{"diagnostics", Json::array()}};
      }
      const std::int64_t id = w.client.request(row.request, params);
      w.client.notify("textDocument/didChange",
                      did_change(file_uri(report), texts[(round + 1) % 2], ++w.version));
      const std::optional<Json> answer = w.client.wait_response(id, 60s);
      ASSERT_TRUE(answer);
      if (error_code(answer) != 0) {
        EXPECT_EQ(error_code(answer), -32801) << answer->dump();
        continue;
      }
      int labelled = 0;
      label_check(answer->value("result", Json()), file_uri(report), asked_at, labelled);
      EXPECT_GT(labelled, 0) << "round " << round << ": " << answer->dump();
    }
  }
}

}  // namespace
}  // namespace quilm::e2e
