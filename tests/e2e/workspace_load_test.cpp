// Workspace loading and the `initialized` report, through the real binary on temporary workspaces.
#include "base/tests/scoped_env.hpp"
#include "e2e.hpp"

#include <sys/stat.h>

#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace quilm::e2e {
namespace {

const Json kWatcherRegistration = Json::parse(
    R"({"registrations":[{"id":"python-file-watcher","method":"workspace/didChangeWatchedFiles",)"
    R"("registerOptions":{"watchers":[{"globPattern":"**/models/**/*.py","kind":7}]}},)"
    R"({"id":"project-file-watcher","method":"workspace/didChangeWatchedFiles",)"
    R"("registerOptions":{"watchers":[{"globPattern":"**/*.sql","kind":7},)"
    R"({"globPattern":"**/*.csv","kind":7},{"globPattern":"**/*.yml","kind":7},)"
    R"({"globPattern":"**/*.yaml","kind":7}]}}]})");

// What `initialized` sends, as (method, message type, text); the registration request as its
// method with its parameters as text. Reads until `last` has been seen.
std::vector<std::tuple<std::string, int, std::string>> initialized_messages(
    LspClient& client, const std::string& last) {
  client.notify("initialized", Json::object());
  std::vector<std::tuple<std::string, int, std::string>> seen;
  while (auto message = client.read_message(60s)) {
    const std::string method = message->value("method", "");
    const Json& params = (*message)["params"];
    if (method == "client/registerCapability") {
      seen.emplace_back(method, 0, params.dump());
    } else {
      seen.emplace_back(method, params.value("type", 0), params.value("message", params.dump()));
    }
    if (method == last) break;
  }
  return seen;
}

TEST(WorkspaceLoad, TheLoadReportNamesEveryProblemOnceAndCountsThem) {
  TempDir w;
  // Each project is a workspace folder of its own, so the report's order does not depend on the
  // order in which a directory lists its entries.
  const auto both_configs = w.dir("both_configs");
  w.file("both_configs/quilm.yml", "name: a\n");
  w.file("both_configs/quilm.yaml", "name: a\n");
  w.file("both_configs/models/a.sql", "SELECT 1");
  const auto both_sources = w.dir("both_sources");
  w.file("both_sources/quilm.yml", "name: b\n");
  w.file("both_sources/sources.yml", "sources: {}\n");
  w.file("both_sources/sources.yaml", "sources: {}\n");
  const auto broken = w.dir("broken");
  w.file("broken/quilm.yml", "name: c\ntargets: {}\npaths: [models, more, listing]\n");
  w.file("broken/listing", "a file where a scan directory should be\n");
  w.dir("broken/sources.yml");
  w.link("broken/models/gone.sql", "nowhere.sql");
  w.file("broken/more/deeper/latin1.sql", "SELECT '\xE9t\xE9'");
  // A directory named like a SQL file is walked into.
  w.file("broken/models/dir.sql/fine.sql", "SELECT 1");
  // A link out of every folder is told, but no file failed there.
  w.file("away/x.sql", "SELECT 1");
  w.link("broken/models/away", "../../away");

  Server client = start_server();
  const Json folders = {Json{{"uri", "https://example.com/repo"}, {"name", "remote"}},
                        workspace_folder(both_configs), workspace_folder(both_sources),
                        workspace_folder(broken)};
  ASSERT_TRUE(initialize_folders(client, folders));
  const std::string b = both_sources.string();
  const std::string c = broken.string();
  const std::vector<std::tuple<std::string, int, std::string>> expected = {
      {"window/logMessage", 3, "quilm language server initialized"},
      {"client/registerCapability", 0, kWatcherRegistration.dump()},
      {"window/logMessage", 1, "Cannot process workspace folder URI: https://example.com/repo"},
      {"window/logMessage", 1, "Both quilm.yml and quilm.yaml exist in " + both_configs.string()},
      // A configuration without `targets` loads with the defaults, and says why.
      {"window/logMessage", 1,
       "Failed to load configuration file: " + b + "/quilm.yml\nmissing field `targets`"},
      {"window/logMessage", 1, "Failed to read " + c + "/listing: Not a directory (os error 20)"},
      {"window/logMessage", 2, "Both sources.yml and sources.yaml exist in " + b},
      {"window/logMessage", 2,
       "Failed to read " + c + "/sources.yml: Is a directory (os error 21)"},
      {"window/logMessage", 2,
       "Link " + c + "/models/away leads to " + std::filesystem::canonical(w / "away").string() +
           ", outside every workspace folder; it is not followed"},
      {"window/logMessage", 2,
       "Failed to read " + c + "/models/gone.sql: No such file or directory (os error 2)"},
      {"window/logMessage", 2,
       "Failed to read " + c + "/more/deeper/latin1.sql: stream did not contain valid UTF-8"},
      {"window/showMessage", 2, "quilm: 8 file(s) failed to load. Check Output for details."},
  };
  EXPECT_EQ(initialized_messages(client, "window/showMessage"), expected);
  // The report is consumed: a second `initialized` greets and registers again, and reports nothing.
  EXPECT_EQ(initialized_messages(client, "client/registerCapability"),
            (std::vector<std::tuple<std::string, int, std::string>>(expected.begin(),
                                                                    expected.begin() + 2)));
  EXPECT_TRUE(client.drain(300ms).empty());
}

TEST(WorkspaceLoad, ACleanLoadSendsOnlyTheGreetingAndTheRegistration) {
  Server client = start_server();
  ASSERT_TRUE(initialize_folders(client, Json::array({workspace_folder(QUILM_EXAMPLES_DIR)})));
  const auto messages = initialized_messages(client, "client/registerCapability");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(std::get<2>(messages[0]), "quilm language server initialized");
  EXPECT_EQ(std::get<2>(messages[1]), kWatcherRegistration.dump());
  EXPECT_TRUE(client.drain(300ms).empty());
}

// An editor that does not take registrations at run time gets no watcher request (it would take it
// for a protocol error), and the log says so once.
TEST(WorkspaceLoad, NoWatcherIsRegisteredWithAnEditorThatDoesNotTakeIt) {
  const Json without[] = {
      Json{{"capabilities", Json::object()}},
      Json{{"capabilities",
            {{"workspace", {{"didChangeWatchedFiles", {{"dynamicRegistration", false}}}}}}}},
      Json{{"capabilities", {{"workspace", {{"didChangeWatchedFiles", "yes"}}}}}},
  };
  for (Json params : without) {
    SCOPED_TRACE(params.dump());
    params["workspaceFolders"] = Json::array({workspace_folder(QUILM_EXAMPLES_DIR)});
    Server client = start_server();
    ASSERT_TRUE(client.wait_response(client.request("initialize", params), 30s));
    client.notify("initialized", Json::object());
    std::vector<std::string> logged;
    while (auto message = client.read_message(60s)) {
      ASSERT_NE(message->value("method", ""), "client/registerCapability");
      logged.push_back((*message)["params"].value("message", ""));
      if (logged.size() == 2) break;
    }
    EXPECT_EQ(logged, (std::vector<std::string>{
                          "quilm language server initialized",
                          "quilm: the editor does not register file watchers at run time; "
                          "Python model files are not watched"}));
    for (const Json& late : client.drain(300ms))
      EXPECT_NE(late.value("method", ""), "client/registerCapability");
  }
}

// Nested and repeated folders and a scan path listed three times load each file once: a change of
// the sources file republishes every known file once, the multi-model file on its own URI only, and
// no document that is not a known file.
TEST(WorkspaceLoad, ASourcesChangeRepublishesEveryKnownFileOnce) {
  TempDir w;
  const auto project = w.dir("proj");
  w.file("proj/quilm.yml", "name: p\ntargets: {}\npaths: [models, models, ./models/]\n");
  const auto sources = w.file("proj/sources.yml", "sources: {}\n");
  const auto a = w.file("proj/models/a.sql", "SELECT (");
  const auto b = w.file("proj/models/b.sql", "SELECT 1");
  const auto multi = w.file("proj/models/multi.sql",
                            "--- name: x ---\n---\nSELECT 1\n--- name: y ---\n---\nSELECT (\n");
  const auto notes = w.file("proj/models/notes.yml", "columns: []\n");

  Server client = start_server();
  const Json folders = {workspace_folder(w.root()), workspace_folder(project),
                        workspace_folder(w.root())};
  ASSERT_TRUE(initialize_folders(client, folders));
  client.notify("initialized", Json::object());
  ASSERT_TRUE(client.wait_notification("client/registerCapability"));
  client.notify("textDocument/didOpen", did_open(file_uri(notes), "columns: []\n"));
  ASSERT_TRUE(wait_publication(client, file_uri(notes)));
  client.backlog().clear();

  client.notify("textDocument/didChange", did_change(file_uri(sources), "sources:\n  shop: {}\n"));
  std::vector<std::string> published;
  while (published.size() < 3) {
    auto message = client.wait_notification("textDocument/publishDiagnostics", 60s);
    ASSERT_TRUE(message) << "published so far: " << published.size();
    published.push_back((*message)["params"]["uri"]);
    client.backlog().clear();
  }
  for (const Json& late : client.drain(300ms)) {
    ADD_FAILURE() << "published more than once or too much: " << late.dump();
  }
  // Known files in load order (the directory's), then the multi-model host.
  EXPECT_EQ(published.back(), file_uri(multi));
  EXPECT_EQ(std::set<std::string>(published.begin(), published.end() - 1),
            (std::set<std::string>{file_uri(a), file_uri(b)}));
}

// A refresh takes the known files a few hundred at a time: across those steps, every file of a
// larger workspace is published once, and no other.
TEST(WorkspaceLoad, ASourcesChangeRepublishesEachOfManyFilesOnce) {
  TempDir w;
  w.file("quilm.yml", "name: p\ntargets: {}\npaths: [models]\n");
  const auto sources = w.file("sources.yml", "sources: {}\n");
  constexpr int kModels = 700;
  std::set<std::string> expected;
  for (int i = 0; i < kModels; ++i)
    expected.insert(file_uri(w.file("models/m" + std::to_string(i) + ".sql", "SELECT 1 AS id\n")));

  Server client = start_server();
  ASSERT_TRUE(initialize_folders(client, Json::array({workspace_folder(w.root())})));
  client.notify("initialized", Json::object());
  ASSERT_TRUE(client.wait_notification("client/registerCapability"));
  client.backlog().clear();
  client.notify("textDocument/didChange", did_change(file_uri(sources), "sources:\n  shop: {}\n"));
  std::multiset<std::string> published;
  while (published.size() < expected.size()) {
    auto message = client.wait_notification("textDocument/publishDiagnostics", 60s);
    ASSERT_TRUE(message) << "published so far: " << published.size();
    published.insert((*message)["params"]["uri"].get<std::string>());
    client.backlog().clear();
  }
  for (const Json& late : client.drain(300ms)) ADD_FAILURE() << "published more: " << late.dump();
  EXPECT_EQ(published, std::multiset<std::string>(expected.begin(), expected.end()));
}

// The load publishes no file's diagnostics; a sources file's own warning (a key written twice)
// comes with the first publication of every document, as its readers' diagnostics do, and a
// change on disk that mends it clears it. A clean sources file is never sent, and neither is one
// that cannot be read as YAML (its error shows at its references). Three projects, each a folder
// of its own (in this order); r's sources file keeps its doubled key, so its publication ends
// every refresh.
TEST(WorkspaceLoad, ASourcesFilesWarningAtLoadIsPublishedWithEveryDocument) {
  TempDir w;
  const std::string doubled =
      "sources:\n  shop: {tables: {orders: {}}}\n  shop:\n    tables:\n      refunds:\n";
  const std::string warning =
      "Source 'shop' is declared twice: this declaration replaces the one at line 2";
  std::vector<std::filesystem::path> roots;
  for (const char* name : {"p", "q", "r"}) {
    roots.push_back(w.dir(name));
    w.file(std::string(name) + "/quilm.yml", std::string("name: ") + name + "\ntargets: {}\n");
    w.file(std::string(name) + "/models/" + name + ".sql", "SELECT 1 AS x\n");
  }
  w.file("p/sources.yml", "sources:\n  shop: {tables: {orders: {}}}\n");
  const auto q_sources = w.file("q/sources.yml", doubled);
  const auto r_sources = w.file("r/sources.yml", doubled);
  const auto p_model = roots[0] / "models/p.sql";

  Server client = start_server();
  Json folders = Json::array();
  for (const auto& root : roots) folders.push_back(workspace_folder(root));
  ASSERT_TRUE(initialize_folders(client, folders));
  client.notify("initialized", Json::object());
  ASSERT_TRUE(client.wait_notification("client/registerCapability"));
  auto watched = [&](const std::filesystem::path& path) {
    client.notify("workspace/didChangeWatchedFiles",
                  Json{{"changes", Json::array({Json{{"uri", file_uri(path)}, {"type", 2}}})}});
  };
  // Each sources file published, with the messages of each of its publications.
  using Messages = std::vector<std::string>;
  using Published = std::map<std::string, std::vector<Messages>>;
  const Messages clean;
  const Messages warned = {warning};
  const struct {
    const char* event;
    std::function<void()> act;
    Published sources;
  } steps[] = {
      {"a model rewritten on disk",
       [&] { w.file("p/models/p.sql", "SELECT 2 AS x\n"); watched(p_model); },
       {{file_uri(q_sources), {warned}}, {file_uri(r_sources), {warned}}}},
      {"q's doubled key mended on disk",
       [&] { w.file("q/sources.yml", "sources:\n  shop: {tables: {orders: {}, refunds: {}}}\n");
             watched(q_sources); },
       {{file_uri(q_sources), {clean}}, {file_uri(r_sources), {warned}}}},
      {"a model rewritten on disk again",
       [&] { w.file("p/models/p.sql", "SELECT 3 AS x\n"); watched(p_model); },
       {{file_uri(r_sources), {warned}}}},
      {"q's key doubled again on disk",
       [&] { w.file("q/sources.yml", doubled); watched(q_sources); },
       {{file_uri(q_sources), {warned}}, {file_uri(r_sources), {warned}}}},
      {"q's sources file no YAML on disk",
       [&] { w.file("q/sources.yml", "sources: [\n"); watched(q_sources); },
       {{file_uri(q_sources), {clean}}, {file_uri(r_sources), {warned}}}},
      // The editor's text is published while it is open, the disk's once it is closed.
      {"q's sources file opened with a doubled key",
       [&] { client.notify("textDocument/didOpen", did_open(file_uri(q_sources), doubled)); },
       {{file_uri(q_sources), {warned}}, {file_uri(r_sources), {warned}}}},
      {"q's sources file closed unsaved",
       [&] { client.notify("textDocument/didClose",
                           Json{{"textDocument", {{"uri", file_uri(q_sources)}}}}); },
       {{file_uri(q_sources), {clean}}, {file_uri(r_sources), {warned}}}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.event);
    step.act();
    // Until r's sources file, the refresh's last publication: the step's publications, the
    // previous step's having ended with the same.
    Published published;
    std::size_t models = 0;
    for (;;) {
      const std::optional<Json> message =
          client.wait_notification("textDocument/publishDiagnostics", 60s);
      ASSERT_TRUE(message) << "sources files published so far: " << published.size();
      client.backlog().clear();
      const std::string uri = (*message)["params"]["uri"];
      if (!uri.ends_with("sources.yml")) {
        ++models;
        continue;
      }
      Messages& messages = published[uri].emplace_back();
      for (const Json& d : (*message)["params"]["diagnostics"]) messages.push_back(d["message"]);
      if (uri == file_uri(r_sources)) break;
    }
    EXPECT_EQ(published, step.sources);
    EXPECT_EQ(models, roots.size());
  }
}

// Folders that each link twice to the next, 16 deep (65,536 paths to one file), and a scan path
// that leads out of the project: the load answers, registers the file once and nothing from
// outside, and says why that scan path is ignored.
TEST(WorkspaceLoad, LinkedFoldersLoadOnceAndScanPathsStayInTheProject) {
  TempDir w;
  const auto config = w.file("p/quilm.yml", "name: p\ntargets: {}\npaths: [models, ../outside]\n");
  const auto sources = w.file("p/sources.yml", "sources: {}\n");
  std::string below = "p/models";
  for (int level = 1; level <= 16; ++level) {
    const std::string next = "p/chain/f" + std::to_string(level);
    w.dir(next);
    for (const char* name : {"x", "y"}) w.link(below + "/" + name, (w / next).string());
    below = next;
  }
  w.file(below + "/leaf.sql", "SELECT 1 AS id\n");
  w.file("outside/far.sql", "SELECT 1 AS id\n");

  Server client = start_server();
  ASSERT_TRUE(initialize_folders(client, Json::array({workspace_folder(w / "p")})));
  const std::vector<std::tuple<std::string, int, std::string>> expected = {
      {"window/logMessage", 3, "quilm language server initialized"},
      {"client/registerCapability", 0, kWatcherRegistration.dump()},
      {"window/logMessage", 2,
       "Scan path '../outside' of " + config.string() + " lies outside the project; it is ignored"},
      {"window/showMessage", 2, "quilm: 1 file(s) failed to load. Check Output for details."},
  };
  EXPECT_EQ(initialized_messages(client, "window/showMessage"), expected);

  // A sources change republishes every known file: the leaf, once.
  client.backlog().clear();
  client.notify("textDocument/didChange", did_change(file_uri(sources), "sources:\n  shop: {}\n"));
  const std::optional<Json> published =
      client.wait_notification("textDocument/publishDiagnostics", 60s);
  ASSERT_TRUE(published);
  const std::string uri = (*published)["params"]["uri"];
  EXPECT_TRUE(uri.starts_with(file_uri(w / "p/models")) && uri.ends_with("/leaf.sql")) << uri;
  for (const Json& more : client.drain(300ms))
    ADD_FAILURE() << "published more than the leaf: " << more.dump();
}

// A file link is judged like a directory link: followed into the workspace folder, not out of it
// (a model, a seed, a source YAML file, the sources file, a nested project's configuration, a
// Python model, the cache), each told once and none read; a model linked to the server's own
// environment is not read either.
TEST(WorkspaceLoad, FileLinksOutOfTheWorkspaceAreToldAndNotRead) {
  TempDir w;
  const auto ws = w.dir("ws");
  w.file("ws/p/quilm.yml", "name: p\ntargets: {}\npaths: [src]\n");
  w.file("ws/shared/shared.sql", "SELECT 1 AS id\n");
  w.link("ws/p/src/models/shared.sql", "../../../shared/shared.sql");
  w.file("ws/p/src/models/broken.sql", "SELECT '\xE9'");  // one failure, so the pop-up ends the report
  struct Link {
    std::string at;      // below the workspace folder
    std::string target;  // below the temporary tree, where the outside file is made
  };
  const Link links[] = {
      {"p/src/models/secret.sql", "outside/secret.sql"},
      {"p/src/models/seeds/leak.csv", "outside/leak.csv"},
      {"p/src/models/raw/orders.yml", "outside/orders.yml"},
      {"p/sources.yml", "outside/sources.yml"},
      {"q/quilm.yml", "outside/quilm.yml"},
      {"p/src/models/gen.py", "outside/gen.py"},
      {"p/.quilm/python_cache.json", "outside/python_cache.json"},
  };
  std::multiset<std::string> expected;
  for (const Link& link : links) {
    const auto target = w.file(link.target, "name: outside\nsecret: 1\n");
    w.link("ws/" + link.at, target.string());
    expected.insert("Link " + (ws / link.at).string() + " leads to " +
                    std::filesystem::canonical(target).string() +
                    ", outside every workspace folder; it is not followed");
  }
  w.link("ws/p/src/models/env.sql", "/proc/self/environ");

  Server client = start_server();
  ASSERT_TRUE(initialize_folders(client, Json::array({workspace_folder(ws)})));
  std::multiset<std::string> told;
  bool environment_told = false;
  for (const auto& [method, type, text] : initialized_messages(client, "window/showMessage")) {
    if (!text.starts_with("Link ")) continue;
    EXPECT_EQ(type, 2) << text;
    const std::string env = "Link " + (ws / "p/src/models/env.sql").string() + " leads to /proc/";
    if (text.starts_with(env) && text.ends_with("/environ, outside every workspace folder; it is "
                                                "not followed")) {
      EXPECT_FALSE(environment_told) << "told twice: " << text;
      environment_told = true;
      continue;
    }
    told.insert(text);
  }
  EXPECT_EQ(told, expected);
  EXPECT_TRUE(environment_told);

  // The shared model inside the folder loaded; the linked-out ones did not.
  struct Reader {
    const char* model;
    bool resolves;
  };
  for (const Reader& reader : {Reader{"shared", true}, Reader{"secret", false},
                               Reader{"env", false}}) {
    SCOPED_TRACE(reader.model);
    const std::string text = std::string("SELECT id FROM quilm.models.") + reader.model + "\n";
    const auto path = w.file(std::string("ws/p/src/models/read_") + reader.model + ".sql", text);
    client.notify("textDocument/didOpen", did_open(file_uri(path), text));
    auto published = wait_publication(client, file_uri(path));
    ASSERT_TRUE(published);
    EXPECT_EQ((*published)["params"]["diagnostics"].empty(), reader.resolves)
        << (*published)["params"]["diagnostics"].dump();
  }
}

// A project inside the folder by name, reached through a directory link the load refused: neither
// a didOpen nor a watched-file event for its sources file, nor a didOpen of a model in it, reads a
// file behind the link; the link is told once, by the load.
TEST(WorkspaceLoad, APathBelowARefusedLinkReadsNothingBehindIt) {
  TempDir w;
  const auto ws = w.dir("ws");
  const auto model = w.file("ws/p/models/a.sql", "SELECT 1 AS id\n");
  w.file("ws/p/quilm.yml", "name: p\ntargets: {}\n");
  const std::vector<std::filesystem::path> behind = {
      w.file("outside/quilm.yml", "name: o\ntargets: {}\npaths: [src]\n"),
      w.file("outside/sources.yml", "sources: []\n"),
      w.file("outside/src/seeds/sd.csv", "id\n1\n"),
  };
  w.link("ws/lnk", (w / "outside").string());
  OpenWatch watch(behind);
  const std::string told = "Link " + (ws / "lnk").string() + " leads to " +
                           std::filesystem::canonical(w / "outside").string() +
                           ", outside every workspace folder; it is not followed";

  Server client = start_server();
  ASSERT_TRUE(initialize_folders(client, Json::array({workspace_folder(ws)})));
  client.notify("initialized", Json::object());
  EXPECT_TRUE(client.wait_notification("window/logMessage", 60s, [&](const Json& m) {
    return m["params"]["message"] == told;
  }));
  client.notify("textDocument/didOpen", did_open(file_uri(model), "SELECT 1 AS id\n"));
  ASSERT_TRUE(wait_publication(client, file_uri(model)));

  const auto sources = ws / "lnk/sources.yml";
  client.notify("textDocument/didOpen", did_open(file_uri(sources), "sources: []\n"));
  ASSERT_TRUE(wait_publication(client, file_uri(model)));  // every document refreshed
  client.notify("workspace/didChangeWatchedFiles",
                Json{{"changes", Json::array({Json{{"uri", file_uri(sources)}, {"type", 2}}})}});
  const auto below = ws / "lnk/src/b.sql";
  client.notify("textDocument/didOpen", did_open(file_uri(below), "SELECT 1 AS id\n"));
  ASSERT_TRUE(wait_publication(client, file_uri(below)));
  EXPECT_EQ(watch.opens(), 0u);
  std::vector<Json> later = client.drain(300ms);
  later.insert(later.end(), client.backlog().begin(), client.backlog().end());
  for (const Json& seen : later) {
    if (seen.contains("params") && seen["params"].is_object()) {
      EXPECT_NE(seen["params"].value("message", ""), told) << "told again";
    }
  }
}

// Only regular files are opened: a model linked to /dev/zero is told as a link out of the folder, a
// FIFO as no regular file, and neither is ever opened (an inotify watch on the FIFO sees no open).
TEST(WorkspaceLoad, NoDeviceOrFifoBelowAScanPathIsOpened) {
  TempDir w;
  const auto ws = w.dir("ws");
  w.file("ws/p/quilm.yml", "name: p\ntargets: {}\n");
  w.file("ws/p/models/a.sql", "SELECT 1 AS id\n");
  w.link("ws/p/models/zero.sql", "/dev/zero");
  const auto pipe = ws / "p/models/pipe.sql";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  w.link("ws/p/models/seeds/fifo.csv", "../pipe.sql");
  OpenWatch watch({pipe});

  Server client = start_server();
  ASSERT_TRUE(initialize_folders(client, Json::array({workspace_folder(ws)})));
  std::multiset<std::string> told;
  for (const auto& [method, type, text] : initialized_messages(client, "window/showMessage"))
    if (method == "window/logMessage") told.insert(text);
  EXPECT_EQ(told.count("Link " + (ws / "p/models/zero.sql").string() +
                       " leads to /dev/zero, outside every workspace folder; it is not followed"),
            1u);
  EXPECT_EQ(told.count("Failed to read " + pipe.string() + ": not a regular file"), 1u);
  EXPECT_EQ(watch.opens(), 0u);
}

// The root of the file system is refused as a workspace folder, at once and with a word to the
// editor. Below a folder, no directory on a pseudo file system is entered (one made to look like
// /proc: the project in it is never read), while a project at the end of a wide tree is found.
TEST(WorkspaceLoad, TheRootAndPseudoFileSystemsAreNotSearched) {
  {
    Server client = start_server();
    ASSERT_TRUE(initialize_folders(client, Json::array({Json{{"uri", "file:///"}, {"name", "root"}}})));
    bool told = false;
    for (const auto& [method, type, text] : initialized_messages(client, "window/showMessage"))
      told |= method == "window/logMessage" &&
              text == "Workspace folder / is the root of the file system; it is not searched for "
                      "projects (open the folder of a project, or one above it, instead)";
    EXPECT_TRUE(told);
  }
  TempDir w;
  const auto ws = w.dir("ws");
  const std::size_t wide = kSanitized ? 300 : 3000;
  for (std::size_t n = 0; n < wide; ++n) w.dir("ws/wide/d" + std::to_string(n) + "/sub");
  const auto found = w.file("ws/wide/d" + std::to_string(wide - 1) + "/sub/p/quilm.yml",
                            "name: p\ntargets: {}\n");
  const auto hidden = w.file("ws/proc/1/cwd/quilm.yml", "name: q\ntargets: {}\n");
  w.file("ws/proc/1/cwd/models/m.sql", "SELECT 1 AS id\n");
  test_support::ScopedEnv env;
  env.set("QUILM_TEST_PSEUDO_DIR", (ws / "proc").string());
  OpenWatch watch({hidden});
  OpenWatch found_watch({found});
  Server client = start_server();
  ASSERT_TRUE(initialize_folders(client, Json::array({workspace_folder(ws)})));
  EXPECT_EQ(watch.opens(), 0u);
  EXPECT_GE(found_watch.opens(), 1u);
}

// The first check after the load of a workspace of many files has helpers compute what rests on
// each file alone beside it; the check finds the same as ever, also when an edit cancels them and
// the check runs again.
TEST(WorkspaceLoad, TheFirstCheckOfAManyFileWorkspaceFindsWhatItFindsAlone) {
  TempDir w;
  w.file("quilm.yml", "name: p\ntargets: {}\npaths: [src]\n");
  constexpr int kModels = 150;
  auto model = [&](int i) { return w.root() / "src/models" / ("m" + std::to_string(i) + ".sql"); };
  w.file("src/models/m0.sql", "SELECT 1 AS id, 'a' AS v\n");
  for (int i = 1; i < kModels; ++i) {
    w.file("src/models/m" + std::to_string(i) + ".sql",
           "SELECT x.id, x.v FROM quilm.models.m" + std::to_string(i - 1) + " x\n");
  }
  const std::string last_text =
      "SELECT x.id, x.nope FROM quilm.models.m" + std::to_string(kModels - 2) + " x\n";
  w.file("src/models/m" + std::to_string(kModels - 1) + ".sql", last_text);
  const std::vector<std::string> expected = {
      "2 cannot-infer-type 0:13-0:19 Could not infer type for column 'nope'. Consider adding an "
      "explicit CAST.",
      "1 undeclared-column 0:13-0:19 Column 'nope' not found in model 'm148'"};

  for (const bool edited_meanwhile : {false, true}) {
    SCOPED_TRACE(edited_meanwhile);
    Server client = start_server();
    ASSERT_TRUE(initialize_folders(client, Json::array({workspace_folder(w.root())})));
    client.notify("initialized", Json::object());
    ASSERT_TRUE(client.wait_notification("client/registerCapability"));
    const std::string last = file_uri(model(kModels - 1));
    client.notify("textDocument/didOpen", did_open(last, last_text));
    if (edited_meanwhile) {
      client.notify("textDocument/didOpen",
                    did_open(file_uri(model(kModels / 2)), "SELECT 2 AS id, 'b' AS v\n"));
    }
    const std::optional<Json> publication = wait_publication(client, last);
    ASSERT_TRUE(publication);
    EXPECT_EQ(compact((*publication)["params"]["diagnostics"]), expected);
  }
}

// Editors name the workspace in five ways; each loads the project, so a reference to another model
// resolves and hover answers.
TEST(WorkspaceLoad, EveryWayOfNamingTheWorkspaceLoadsTheProject) {
  TempDir w;
  const auto root = w.dir("p");
  w.file("p/quilm.yml", "name: p\npaths: [src]\ntargets: {}\n");
  w.file("p/src/models/a.sql", "SELECT 1 AS id");
  const auto b = w.file("p/src/models/b.sql", "SELECT a.id FROM quilm.models.a AS a");
  const std::string uri = file_uri(root);
  const std::string path = std::filesystem::absolute(root).string();
  const struct {
    const char* name;
    Json params;
  } cases[] = {
      {"workspaceFolders", {{"workspaceFolders", Json::array({workspace_folder(root)})}}},
      {"null folders, rootUri", {{"workspaceFolders", nullptr}, {"rootUri", uri}}},
      {"rootUri alone", {{"rootUri", uri}}},
      {"rootPath alone", {{"rootPath", path}}},
      {"null rootUri, rootPath", {{"rootUri", nullptr}, {"rootPath", path}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Server client = start_server();
    ASSERT_TRUE(initialize(client, c.params));
    client.notify("initialized", Json::object());
    client.notify("textDocument/didOpen",
                  did_open(file_uri(b), "SELECT a.id FROM quilm.models.a AS a"));
    const std::optional<Json> published = wait_publication(client, file_uri(b));
    ASSERT_TRUE(published);
    EXPECT_EQ(compact((*published)["params"]["diagnostics"]), std::vector<std::string>{});
    const std::optional<Json> hover = client.wait_response(
        client.request("textDocument/hover", position_params(file_uri(b), 0, 30)), 30s);
    ASSERT_TRUE(hover);
    EXPECT_TRUE((*hover)["result"].is_object()) << hover->dump();
  }
}

}  // namespace
}  // namespace quilm::e2e
