// Opened and changed documents and their published diagnostics, through the real binary.
#include "e2e.hpp"

#include <set>
#include <string>
#include <vector>

namespace quilm::e2e {
namespace {

// A parse error after astral and two-byte characters: line 1, scalar values 9 to 10, UTF-16 units
// 10 to 11.
const std::string kBroken =
    "SELECT '\xF0\x9F\x98\x80' AS a,\n  '\xC3\xA9\xF0\x9F\x98\x80' + ) FROM t";

Json parse_error(int line, int start, int end,
                 const std::string& message = "Expected expression, found RPAREN") {
  return Json{{"range",
               {{"start", {{"line", line}, {"character", start}}},
                {"end", {{"line", line}, {"character", end}}}}},
              {"severity", 1},
              {"code", "parse-error"},
              {"source", "quilm"},
              {"message", message}};
}

struct Workspace {
  TempDir dir;
  std::filesystem::path project = dir.dir("proj");
  std::filesystem::path models = dir.dir("proj/models");
  Server client = start_server();
  Json capabilities;

  explicit Workspace(const std::optional<Json>& encodings = std::nullopt) {
    dir.file("proj/quilm.yml", "name: p\ntargets: {}\n");
    auto answer =
        initialize_folders(client, Json::array({workspace_folder(dir.root())}), encodings);
    EXPECT_TRUE(answer);
    if (answer) capabilities = (*answer)["result"]["capabilities"];
    client.notify("initialized", Json::object());
    EXPECT_TRUE(client.wait_notification("client/registerCapability"));
    client.backlog().clear();
  }

  Json publication(const std::string& uri) {
    auto message = wait_publication(client, uri);
    EXPECT_TRUE(message) << uri;
    return message ? (*message)["params"] : Json();
  }
};

TEST(Documents, ParseErrorsArePublishedInTheAgreedUnitOnTheUriAsSent) {
  struct Case {
    const char* name;
    std::optional<Json> offered;
    std::optional<std::string> announced;
    int start;
  };
  const std::vector<Case> cases = {
      {"no offer: UTF-16", std::nullopt, std::nullopt, 10},
      {"UTF-16 only", Json::array({"utf-16"}), std::nullopt, 10},
      {"UTF-32 offered", Json::array({"utf-8", "utf-16", "utf-32"}), "utf-32", 9},
      {"malformed offer", Json("utf-32"), std::nullopt, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace w(c.offered);
    if (c.announced) {
      // One member more, after the others.
      ASSERT_EQ(w.capabilities.size(), 8u);
      EXPECT_EQ(std::prev(w.capabilities.end()).key(), "positionEncoding");
      EXPECT_EQ(w.capabilities["positionEncoding"], *c.announced);
    } else {
      EXPECT_FALSE(w.capabilities.contains("positionEncoding"));
    }
    // The editor's spelling of the URI is kept ("%61" is "a").
    const std::string uri = file_uri(w.models) + "/%61.sql";
    w.client.notify("textDocument/didOpen", did_open(uri, kBroken));
    const Json opened = w.publication(uri);
    EXPECT_FALSE(opened.contains("version"));
    EXPECT_EQ(opened["diagnostics"], Json::array({parse_error(1, c.start, c.start + 1)}));

    w.client.notify("textDocument/didChange", did_change(uri, "SELECT 1 FROM t"));
    EXPECT_EQ(w.publication(uri)["diagnostics"], Json::array());
    w.client.notify("textDocument/didChange", did_change(uri, "SELECT (\n" + kBroken, 3));
    EXPECT_EQ(w.publication(uri)["diagnostics"],
              Json::array({parse_error(2, c.start, c.start + 1)}));
  }
}

TEST(Documents, AMultiModelFileIsPublishedOnceWithItsSectionsOnHostLines) {
  Workspace w;
  const std::string uri = file_uri(w.models / "multi.sql");
  const std::string text =
      "-- two models\n--- name: a ---\n---\nSELECT (\n--- name: b ---\n---\n" + kBroken;
  w.client.notify("textDocument/didOpen", did_open(uri, text));
  EXPECT_EQ(
      w.publication(uri)["diagnostics"],
      Json::array({parse_error(4, 0, 0, "Expected expression, found EOF"),
                   parse_error(4, 0, 0, "Expected RPAREN, found EOF"), parse_error(7, 10, 11)}));

  // Renaming b: its old virtual file leaves the known files, so a refresh of every known file
  // publishes the host alone, never a section on its own.
  w.client.notify(
      "textDocument/didChange",
      did_change(uri, "--- name: a ---\n---\nSELECT 1\n--- name: c ---\n---\nSELECT 2\n"));
  EXPECT_EQ(w.publication(uri)["diagnostics"], Json::array());
  w.client.backlog().clear();
  w.client.notify("textDocument/didChange",
                  did_change(file_uri(w.project / "sources.yml"), "sources: {}\n"));
  EXPECT_EQ(w.publication(uri)["diagnostics"], Json::array());
  for (const Json& m : w.client.backlog()) ADD_FAILURE() << "unexpected: " << m.dump();
  for (const Json& m : w.client.drain(300ms)) ADD_FAILURE() << "unexpected: " << m.dump();
}

TEST(Documents, NonFileUrisAreReportedAndPythonFilesLeftAlone) {
  Workspace w;
  w.client.notify("textDocument/didOpen", did_open("untitled:Untitled-1", "SELECT ("));
  w.client.notify("textDocument/didChange", did_change("untitled:Untitled-1", "SELECT ("));
  w.client.notify("textDocument/didOpen",
                  did_open(file_uri(w.models / "gen.py"), "import quilm\n"));
  w.client.notify("textDocument/didChange",
                  did_change(file_uri(w.models / "gen.py"), "import quilm\n"));
  // A later document is published; nothing came before it but the two warnings.
  const std::string probe = file_uri(w.models / "probe.sql");
  w.client.notify("textDocument/didOpen", did_open(probe, "SELECT 1"));
  EXPECT_EQ(w.publication(probe)["diagnostics"], Json::array());
  const Json warning = {{"type", 2},
                        {"message", "Cannot process non-file URI: untitled:Untitled-1"}};
  std::vector<Json> before;
  for (const Json& m : w.client.backlog()) before.push_back(m);
  ASSERT_EQ(before.size(), 2u);
  for (const Json& m : before) {
    EXPECT_EQ(m["method"], "window/logMessage");
    EXPECT_EQ(m["params"], warning);
  }
}

// A publication whose evaluation an edit of another document cancels runs again and is sent;
// one overtaken by an edit of its own document is dropped: the editor never sees the old text's
// diagnostics after the edit's. The large texts keep the checks running while the edits arrive.
TEST(Documents, PublicationsOvertakenByEdits) {
  Workspace w;
  std::string many_errors;
  for (int i = 0; i < 300'000; ++i) many_errors += "SELECT 1;\n";
  const std::string first = file_uri(w.models) + "/first.sql";
  const std::string second = file_uri(w.models) + "/second.sql";

  w.client.notify("textDocument/didOpen", did_open(first, many_errors));
  w.client.notify("textDocument/didOpen", did_open(second, "SELECT 2"));
  auto published = wait_publication(w.client, first, 300s);
  ASSERT_TRUE(published);
  EXPECT_EQ((*published)["params"]["diagnostics"].size(), 10'000u);
  EXPECT_EQ(w.publication(second)["diagnostics"], Json::array());

  w.client.notify("textDocument/didChange", did_change(first, many_errors + "SELECT 3;\n", 2));
  w.client.notify("textDocument/didChange", did_change(first, "SELECT 3", 3));
  published = wait_publication(w.client, first, 300s);
  ASSERT_TRUE(published);
  EXPECT_EQ((*published)["params"]["diagnostics"], Json::array());
  for (const Json& seen : w.client.drain(500ms)) {
    EXPECT_NE(seen["method"], "textDocument/publishDiagnostics") << seen.dump();
  }
}

// A sources change publishes every document again, an open one under the URI the editor named it
// by: under another spelling the editor would show both sets of diagnostics.
TEST(Documents, ARefreshPublishesAnOpenDocumentUnderTheEditorsUri) {
  TempDir dir;
  dir.file("p/quilm.yml", "name: p\npaths: [src]\ntargets: {}\n");
  const std::string text = "SELECT o.id FROM quilm.sources.shop.orders o";
  const std::string lower = file_uri(dir.file("p/src/models/m.sql", text));
  const std::string named = "FILE" + lower.substr(4);
  const std::string sources = file_uri(dir.root() / "p" / "sources.yml");
  Server client = start_server();
  ASSERT_TRUE(initialize_folders(client, Json::array({workspace_folder(dir.root() / "p")})));
  client.notify("initialized", Json::object());
  client.notify("textDocument/didOpen", did_open(named, text));
  ASSERT_TRUE(wait_publication(client, named));
  client.notify("textDocument/didOpen",
                did_open(sources, "sources:\n  shop:\n    tables:\n      orders:\n"));
  const std::optional<Json> refreshed = wait_publication(client, named);
  ASSERT_TRUE(refreshed);
  for (const Json& seen : client.drain(500ms)) {
    if (seen["method"] == "textDocument/publishDiagnostics") {
      EXPECT_NE(seen["params"]["uri"], lower) << seen.dump();
    }
  }
}


// An edit publishes again every other open document whose diagnostics it changed, and only those:
// a document never opened, or one the edit leaves as it was, gets nothing.
TEST(Documents, AnEditRepublishesTheOpenDocumentsItChanged) {
  TempDir dir;
  dir.file("p/quilm.yml", "name: p\npaths: [src]\ntargets: {}\n");
  const std::string reader_text = "SELECT a.id FROM quilm.models.a AS a";
  const std::string a = file_uri(dir.file("p/src/models/a.sql", "SELECT 1 AS id"));
  const std::string b = file_uri(dir.file("p/src/models/b.sql", reader_text));
  // Before the reader in path order, so it has been looked at once the reader is published.
  const std::string other = file_uri(dir.file("p/src/models/aa_other.sql", "SELECT 2 AS z"));
  const std::string never = file_uri(dir.file("p/src/models/never.sql", reader_text));
  Server client = start_server();
  ASSERT_TRUE(initialize_folders(client, Json::array({workspace_folder(dir.root() / "p")})));
  client.notify("initialized", Json::object());
  for (const auto& [uri, text] :
       {std::pair{a, std::string("SELECT 1 AS id")}, std::pair{other, std::string("SELECT 2 AS z")},
        std::pair{b, reader_text}}) {
    client.notify("textDocument/didOpen", did_open(uri, text));
    ASSERT_TRUE(wait_publication(client, uri));
  }
  const struct {
    const char* name;
    std::string upstream;
    std::optional<std::vector<std::string>> reader;  // none: the reader is not published
  } cases[] = {
      {"upstream breaks its reader", "SELECT 1 AS other",
       std::vector<std::string>{
           "2 cannot-infer-type 0:7-0:11 Could not infer type for column 'id'. "
           "Consider adding an explicit CAST.",
           "1 undeclared-column 0:7-0:11 Column 'id' not found in model 'a'"}},
      {"upstream fixes its reader", "SELECT 1 AS id", std::vector<std::string>{}},
      {"the reader is unchanged", "SELECT 1 AS id, 2 AS more", std::nullopt},
  };
  int version = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    client.notify("textDocument/didChange", did_change(a, c.upstream, ++version));
    ASSERT_TRUE(wait_publication(client, a));
    if (!c.reader) continue;
    const std::optional<Json> published = wait_publication(client, b);
    ASSERT_TRUE(published);
    EXPECT_EQ(compact((*published)["params"]["diagnostics"]), *c.reader);
  }
  for (const Json& seen : client.drain(500ms)) {
    EXPECT_NE(seen["method"], "textDocument/publishDiagnostics") << seen.dump();
  }
}

// Reads what the server sent so far into `published` (the URIs of its publications), without
// waiting: a test sending many messages back to back keeps both pipes flowing.
void take_publications(LspClient& client, std::set<std::string>& published,
                       std::chrono::milliseconds wait = 0ms) {
  while (auto message = client.read_message(wait)) {
    if ((*message)["method"] == "textDocument/publishDiagnostics")
      published.insert((*message)["params"]["uri"].get<std::string>());
  }
}

// Waits until every URI of `expected` has been published; false at the deadline.
bool wait_publications(LspClient& client, std::set<std::string> expected,
                       std::chrono::seconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  std::set<std::string> published;
  while (std::chrono::steady_clock::now() < end) {
    take_publications(client, published, 100ms);
    for (const std::string& uri : published) expected.erase(uri);
    published.clear();
    if (expected.empty()) return true;
  }
  return false;
}

// With a thousand documents open (all opened back to back, as an editor restoring a session does),
// an edit upstream publishes again its reader, and nobody else; a document opened again with the
// text the server holds publishes itself alone.
TEST(Documents, WithAThousandDocumentsOpenAnEditRepublishesItsReaderAlone) {
  TempDir dir;
  dir.file("p/quilm.yml", "name: p\npaths: [src]\ntargets: {}\n");
  std::vector<std::pair<std::string, std::string>> documents = {
      {file_uri(dir.file("p/src/models/a.sql", "SELECT 1 AS id")), "SELECT 1 AS id"}};
  const std::string reader_text = "SELECT a.id FROM quilm.models.a AS a";
  const std::string a = documents.front().first;
  const std::string b = file_uri(dir.file("p/src/models/b.sql", reader_text));
  documents.emplace_back(b, reader_text);
  for (int i = 0; documents.size() < 1000; ++i) {
    const std::string text = "SELECT " + std::to_string(i) + " AS z";
    documents.emplace_back(
        file_uri(dir.file("p/src/models/other/m" + std::to_string(i) + ".sql", text)), text);
  }
  Server client = start_server();
  ASSERT_TRUE(initialize_folders(client, Json::array({workspace_folder(dir.root() / "p")})));
  client.notify("initialized", Json::object());
  std::set<std::string> published;
  std::set<std::string> all;
  for (const auto& [uri, text] : documents) {
    client.notify("textDocument/didOpen", did_open(uri, text));
    all.insert(uri);
    take_publications(client, published);
  }
  for (const std::string& uri : published) all.erase(uri);
  ASSERT_TRUE(wait_publications(client, all, 300s)) << "not every document got its publication";
  client.drain(500ms);

  const struct {
    const char* name;
    std::string upstream;
    std::vector<std::string> reader;
  } edits[] = {
      {"upstream breaks its reader", "SELECT 1 AS other",
       {"2 cannot-infer-type 0:7-0:11 Could not infer type for column 'id'. "
        "Consider adding an explicit CAST.",
        "1 undeclared-column 0:7-0:11 Column 'id' not found in model 'a'"}},
      {"upstream fixes its reader", "SELECT 1 AS id", {}},
  };
  int version = 1;
  for (const auto& edit : edits) {
    SCOPED_TRACE(edit.name);
    client.notify("textDocument/didChange", did_change(a, edit.upstream, ++version));
    ASSERT_TRUE(wait_publication(client, a, 60s));
    const std::optional<Json> reader = wait_publication(client, b, 60s);
    ASSERT_TRUE(reader);
    EXPECT_EQ(compact((*reader)["params"]["diagnostics"]), edit.reader);
    for (const Json& seen : client.drain(500ms))
      EXPECT_NE(seen["method"], "textDocument/publishDiagnostics") << seen.dump();
  }
  for (const auto& [uri, text] : {documents[5], documents[1]}) {
    SCOPED_TRACE(uri);
    client.notify("textDocument/didOpen", did_open(uri, text));
    ASSERT_TRUE(wait_publication(client, uri, 60s));
    for (const Json& seen : client.drain(500ms))
      EXPECT_NE(seen["method"], "textDocument/publishDiagnostics") << seen.dump();
  }
}

// A sources change publishes every known file again, 256 at a time; a model renamed meanwhile,
// the last of the first 256, leaves the list under its old path and joins it at the end under its
// new one: the file after it is published all the same, and so is the moved one.
TEST(Documents, ARefreshReachesEveryModelThoughOneIsRenamedMeanwhile) {
  TempDir dir;
  dir.file("p/quilm.yml", "name: p\npaths: [src]\ntargets: {}\n");
  dir.file("p/sources.yml", "sources:\n  shop:\n    tables:\n      orders:\n");
  const std::string model_text = "SELECT o.id FROM quilm.sources.shop.orders o";
  std::set<std::string> models;
  for (int i = 0; i < 600; ++i)
    models.insert(file_uri(dir.file("p/src/models/m" + std::to_string(i) + ".sql", model_text)));
  const std::filesystem::path reader = dir.file("p/src/models/reader.sql", "SELECT 1");
  const std::string sources = file_uri(dir.root() / "p/sources.yml");
  Server client = start_server();
  // An editor that moves files: the rename's move is taken in once the file has moved on disk.
  Json params = {{"workspaceFolders", Json::array({workspace_folder(dir.root() / "p")})},
                 {"capabilities",
                  {{"workspace",
                    {{"workspaceEdit",
                      {{"documentChanges", true},
                       {"resourceOperations", {"create", "rename", "delete"}}}}}}}}};
  ASSERT_TRUE(initialize(client, params));
  client.notify("initialized", Json::object());

  // A first refresh, which changes nothing, shows the order the files are published in, the
  // list's: the 256th is the last of the first batch.
  client.notify("textDocument/didOpen",
                did_open(sources, "sources:\n  shop:\n    tables:\n      orders: {}\n"));
  std::vector<std::string> order;
  for (std::set<std::string> seen; seen.size() < models.size() + 1;) {
    const std::optional<Json> published =
        client.wait_notification("textDocument/publishDiagnostics", 60s);
    ASSERT_TRUE(published);
    const std::string uri = (*published)["params"]["uri"].get<std::string>();
    if (seen.insert(uri).second) order.push_back(uri);
  }
  const std::string last = order[255];
  ASSERT_TRUE(models.contains(last));
  const std::string name = last.substr(last.rfind('/') + 1, last.size() - last.rfind('/') - 5);
  const std::string reader_text = "SELECT r.id FROM quilm.models." + name + " r";
  client.notify("textDocument/didOpen", did_open(file_uri(reader), reader_text));
  ASSERT_TRUE(wait_publication(client, file_uri(reader), 60s));
  client.drain(200ms);

  // The table goes: every model reads a source that is no more.
  client.notify("textDocument/didChange",
                did_change(sources, "sources:\n  shop:\n    tables: {}\n"));
  std::set<std::string> missing = models;
  missing.erase(last);
  missing.insert(file_uri(dir.root() / "p/src/models" / (name + "b.sql")));
  std::optional<std::int64_t> asked;
  bool answered = false;
  const auto end = std::chrono::steady_clock::now() + 300s;
  while (!missing.empty() && std::chrono::steady_clock::now() < end) {
    // Renamed once the refresh is under way, well before it has published its first 256 files.
    if (!asked && models.size() - missing.size() >= 20) {
      Json rename = position_params(file_uri(reader), 0, 31);
      rename["newName"] = name + "b";
      asked = client.request("textDocument/rename", rename);
    }
    const std::optional<Json> message = client.read_message(1s);
    if (!message) continue;
    if (asked && !answered && message->contains("id") && (*message)["id"] == *asked) {
      answered = true;
      // The editor applies the edit: the model's file moves, and its watcher says so.
      const std::filesystem::path from = dir.root() / "p/src/models" / (name + ".sql");
      const std::filesystem::path to = dir.root() / "p/src/models" / (name + "b.sql");
      std::filesystem::rename(from, to);
      client.notify("workspace/didChangeWatchedFiles",
                    Json{{"changes", Json::array({Json{{"uri", file_uri(from)}, {"type", 3}},
                                                  Json{{"uri", file_uri(to)}, {"type", 1}}})}});
    }
    if ((*message)["method"] != "textDocument/publishDiagnostics") continue;
    const Json& params = (*message)["params"];
    // Published with the new sources: the model's source is reported.
    if (!params["diagnostics"].empty()) missing.erase(params["uri"].get<std::string>());
  }
  EXPECT_TRUE(missing.empty()) << missing.size() << " models not published, the first "
                               << (missing.empty() ? "" : *missing.begin());
  ASSERT_TRUE(asked);
  if (!answered) {
    EXPECT_TRUE(client.wait_response(*asked, 60s));
  }
}

}  // namespace
}  // namespace quilm::e2e

namespace quilm::e2e {
namespace {

// A server on a project of `files` (relative path and text), written before it starts.
struct Project {
  TempDir dir;
  Server client = start_server();
  explicit Project(const std::vector<std::pair<std::string, std::string>>& files,
                   const std::optional<Json>& encodings = std::nullopt) {
    dir.file("p/quilm.yml", "name: p\npaths: [src]\ntargets: {}\n");
    for (const auto& [relative, text] : files) dir.file("p/" + relative, text);
    EXPECT_TRUE(
        initialize_folders(client, Json::array({workspace_folder(dir.root() / "p")}), encodings));
    client.notify("initialized", Json::object());
    client.backlog().clear();
  }
  std::string uri(const std::string& relative) const { return file_uri(dir.root() / "p" / relative); }
  Json publication(const std::string& uri) {
    auto message = wait_publication(client, uri);
    EXPECT_TRUE(message) << uri;
    return message ? (*message)["params"] : Json();
  }
};

// The range of the last `needle` in `text` on line 0, its start `fewer` units before its byte
// offset (an astral character before it: 3 fewer scalar values than bytes, 2 fewer UTF-16 units).
Json range_of(const std::string& text, const std::string& needle, int fewer = 0) {
  const int start = static_cast<int>(text.rfind(needle)) - fewer;
  return Json{{"start", {{"line", 0}, {"character", start}}},
              {"end", {{"line", 0}, {"character", start + static_cast<int>(needle.size())}}}};
}

// A didChange's content changes apply in order, as the editor made them: a full text replaces the
// document, a ranged change replaces its range, counted in the agreed unit; the document is never
// the fragment alone, nor a text the editor has left behind.
TEST(Documents, ContentChangesApplyInOrderAsTheEditorMadeThem) {
  const std::string reads = "SELECT * FROM quilm.models.orders";
  const std::string wider = "SELECT 1 AS x, * FROM quilm.models.orders";
  const std::string astral = "SELECT '\xF0\x9F\x98\x80' AS e, * FROM quilm.models.orders";
  const Json utf32 = Json::array({"utf-32"});
  struct Row {
    const char* name;
    std::optional<Json> encodings;
    std::string opened;
    Json changes;
  };
  const std::vector<Row> rows = {
      {"two full texts: the second stands", std::nullopt, reads,
       Json::array({Json{{"text", "SELECT * FROM quilm.models.gone"}},
                    Json{{"text", "SELECT * FROM quilm.models.lost"}}})},
      {"a ranged change replaces its range", std::nullopt, reads,
       Json::array({Json{{"range", range_of(reads, "orders")}, {"text", "lost"}}})},
      {"a full text, then a range of it", std::nullopt, reads,
       Json::array({Json{{"text", wider}},
                    Json{{"range", range_of(wider, "orders")}, {"text", "lost"}}})},
      {"a range of the first range's result", std::nullopt, reads,
       Json::array({Json{{"range", range_of(reads, "orders")}, {"text", "lo"}},
                    Json{{"range", range_of("SELECT * FROM quilm.models.lo", "lo")}, {"text", "lost"}}})},
      {"UTF-16 units after an astral character", std::nullopt, astral,
       Json::array({Json{{"range", range_of(astral, "orders", 2)}, {"text", "lost"}}})},
      {"scalar values after an astral character", utf32, astral,
       Json::array({Json{{"range", range_of(astral, "orders", 3)}, {"text", "lost"}}})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Project w({{"src/models/orders.sql", "SELECT 1 AS id"}, {"src/models/reader.sql", row.opened}},
              row.encodings);
    const std::string uri = w.uri("src/models/reader.sql");
    w.client.notify("textDocument/didOpen", did_open(uri, row.opened));
    EXPECT_EQ(w.publication(uri)["diagnostics"], Json::array());
    w.client.notify("textDocument/didChange",
                    Json{{"textDocument", {{"uri", uri}, {"version", 2}}},
                         {"contentChanges", row.changes}});
    const Json diagnostics = w.publication(uri)["diagnostics"];
    ASSERT_EQ(diagnostics.size(), 1u) << diagnostics.dump();
    EXPECT_EQ(diagnostics[0]["message"], "Undefined ref: quilm.models.lost");
  }
}

// A ranged change of a document the server never saw opened has no text to apply to: it is told in
// the log, and nothing is stored (the fragment is no document).
TEST(Documents, ARangedChangeOfADocumentNeverOpenedIsLoggedNotStored) {
  Workspace w;
  const std::string uri = file_uri(w.dir.file("proj/models/unseen.sql", "SELECT 1 AS id"));
  w.client.notify("textDocument/didChange",
                  Json{{"textDocument", {{"uri", uri}, {"version", 2}}},
                       {"contentChanges", Json::array({Json{{"range", range_of("SELECT 1 AS id", "1")},
                                                            {"text", "2 +"}}})}});
  const std::optional<Json> log = w.client.wait_notification("window/logMessage");
  ASSERT_TRUE(log);
  EXPECT_EQ((*log)["params"]["message"],
            "textDocument/didChange of " + uri +
                " changes a range of a document that was not opened; not applied");
  EXPECT_EQ((*log)["params"]["type"], 2);
  for (const Json& seen : w.client.drain(300ms))
    EXPECT_NE(seen.value("method", ""), "textDocument/publishDiagnostics") << seen.dump();
}

// A closed document is published no more when what it reads changes: the republication that
// follows an edit reaches the open reader after it in path order, never the closed one.
TEST(Documents, AClosedDocumentIsNotPublishedAgain) {
  const std::string reader_text = "SELECT o.id FROM quilm.models.orders o";
  Project w({{"src/models/orders.sql", "SELECT 1 AS id"},
             {"src/models/a_closed.sql", reader_text},
             {"src/models/z_open.sql", reader_text}});
  const std::string orders = w.uri("src/models/orders.sql");
  const std::string closed = w.uri("src/models/a_closed.sql");
  const std::string open = w.uri("src/models/z_open.sql");
  for (const std::string& uri : {orders, closed, open}) {
    w.client.notify("textDocument/didOpen", did_open(uri, uri == orders ? "SELECT 1 AS id" : reader_text));
    w.publication(uri);
  }
  w.client.notify("textDocument/didClose", Json{{"textDocument", {{"uri", closed}}}});
  w.client.notify("textDocument/didChange", did_change(orders, "SELECT 1 AS other", 3));
  const std::optional<Json> reader = w.client.wait_notification(
      "textDocument/publishDiagnostics", 60s, [&](const Json& m) {
        return m["params"]["uri"] == open && !m["params"]["diagnostics"].empty();
      });
  ASSERT_TRUE(reader);
  for (const Json& seen : w.client.backlog())
    EXPECT_NE(seen["params"].value("uri", ""), closed) << seen.dump();
}

}  // namespace
}  // namespace quilm::e2e
