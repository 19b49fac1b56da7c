// The server's view of several projects and of the disk, through the real binary: each reference
// read in its own project first, and files the editor closes or changes on disk taken in.
#include "base/tests/scoped_env.hpp"
#include "e2e.hpp"

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace quilm::e2e {
namespace {

namespace fs = std::filesystem;

const Json kFileEdits = {{"documentChanges", true},
                         {"resourceOperations", {"create", "rename", "delete"}}};

// The files a workspace edit changes or moves, as paths relative to `root`.
std::set<std::string> edited_files(const Json& edit, const fs::path& root) {
  std::set<std::string> files;
  const auto add = [&](const std::string& uri) {
    const std::optional<fs::path> path = lspfw::file_uri_to_path(uri);
    files.insert(path ? path->lexically_relative(root).generic_string() : uri);
  };
  if (!edit.is_object()) return files;
  const Json document_changes = edit.value("documentChanges", Json::array());
  for (const Json& change : document_changes) {
    if (change.contains("textDocument")) add(change["textDocument"]["uri"].get<std::string>());
    if (change.contains("oldUri")) add(change["oldUri"].get<std::string>());
  }
  const Json changes = edit.value("changes", Json::object());
  for (const auto& [uri, edits] : changes.items()) add(uri);
  return files;
}

// Two projects with a model `orders` each (b's has a column more), a reader in each, a model only b
// has, and a third folder without quilm.yml whose file reads `orders`.
struct TwoProjects {
  TempDir dir;
  fs::path a_orders = dir.file("a/src/models/orders.sql", "SELECT 1 AS id, 2 AS amount");
  fs::path a_rep = dir.file("a/src/models/rep.sql", "SELECT o.amount, o.extra FROM quilm.models.orders o");
  fs::path a_uses_b = dir.file("a/src/models/uses_b.sql", "SELECT only FROM quilm.models.only_b");
  fs::path b_orders = dir.file("b/src/models/orders.sql", "SELECT 1 AS id, 3 AS amount, 4 AS extra");
  fs::path b_rep = dir.file("b/src/models/rep.sql", "SELECT o.amount, o.extra FROM quilm.models.orders o");
  fs::path b_only = dir.file("b/src/models/only_b.sql", "SELECT 1 AS only");
  fs::path c_file = dir.file("c/x.sql", "SELECT o.amount FROM quilm.models.orders o");
  Server client = start_server();

  explicit TwoProjects(const std::vector<std::string>& order) {
    dir.file("a/quilm.yml", "name: a\npaths: [src]\ntargets: {}\n");
    dir.file("b/quilm.yml", "name: b\npaths: [src]\ntargets: {}\n");
    Json folders = Json::array();
    for (const std::string& folder : order) folders.push_back(workspace_folder(dir / folder));
    Json params = {{"workspaceFolders", folders},
                   {"capabilities", {{"workspace", {{"workspaceEdit", kFileEdits}}}}}};
    EXPECT_TRUE(initialize(client, params));
    client.notify("initialized", Json::object());
    EXPECT_TRUE(client.wait_notification("client/registerCapability"));
  }

  // The messages of the diagnostics the file is published with once opened.
  std::vector<std::string> open(const fs::path& path) {
    const std::string uri = file_uri(path);
    client.notify("textDocument/didOpen", did_open(uri, read_file(path)));
    const std::optional<Json> published = wait_publication(client, uri);
    EXPECT_TRUE(published) << uri;
    std::vector<std::string> messages;
    if (published) {
      for (const Json& d : (*published)["params"]["diagnostics"])
        messages.push_back(d["message"].get<std::string>());
    }
    return messages;
  }

  Json ask(const std::string& method, const fs::path& file, int character, Json extra = {}) {
    Json params = position_params(file_uri(file), 0, character);
    if (extra.is_object()) params.update(extra);
    const std::optional<Json> response = client.wait_response(client.request(method, params), 30s);
    EXPECT_TRUE(response) << method;
    return response ? (*response)["result"] : Json();
  }

  std::string relative(const Json& location) const {
    const std::optional<fs::path> path =
        location.is_object() && location.contains("uri") && location["uri"].is_string()
            ? lspfw::file_uri_to_path(location["uri"].get<std::string>())
            : std::nullopt;
    return path ? path->lexically_relative(dir.root()).generic_string() : location.dump();
  }
};

TEST(Projects, AReferenceIsReadInItsOwnProjectFirstWhateverTheFolderOrder) {
  for (const std::vector<std::string>& order :
       {std::vector<std::string>{"a", "b", "c"}, std::vector<std::string>{"b", "a", "c"}}) {
    SCOPED_TRACE(order.front() + " first");
    TwoProjects w(order);
    const int path_at = 45;  // on `orders` in the readers' path
    // Diagnostics: each reader against its own `orders`; a model only b has is read from a.
    EXPECT_EQ(w.open(w.a_rep),
              (std::vector<std::string>{
                  "Could not infer type for column 'extra'. Consider adding an explicit CAST.",
                  "Column 'extra' not found in model 'orders'"}));
    EXPECT_EQ(w.open(w.b_rep), std::vector<std::string>{});
    EXPECT_EQ(w.open(w.a_uses_b), std::vector<std::string>{});
    w.open(w.c_file);

    // Definition: the reader's own model.
    for (const auto& [reader, expected] :
         {std::pair{w.a_rep, "a/src/models/orders.sql"}, std::pair{w.b_rep, "b/src/models/orders.sql"}}) {
      const Json found = w.ask("textDocument/definition", reader, path_at);
      EXPECT_EQ(w.relative(found.is_array() ? found.at(0) : found), expected);
    }

    // References: the readers of the same project's model, and the file of no project where
    // that project comes first (it reads the first project's, as before).
    for (const auto& [reader, project] : {std::pair{w.a_rep, "a"}, std::pair{w.b_rep, "b"}}) {
      const Json found = w.ask("textDocument/references", reader, path_at,
                               {{"context", {{"includeDeclaration", true}}}});
      std::set<std::string> files;
      for (const Json& location : found) files.insert(w.relative(location));
      std::set<std::string> expected{std::string(project) + "/src/models/rep.sql"};
      if (order.front() == project) expected.insert("c/x.sql");
      EXPECT_EQ(files, expected);
    }

    // A column rename in a's model edits a's reader, never b's.
    const Json column = w.ask("textDocument/rename", w.a_orders, 23, {{"newName", "total"}});
    EXPECT_EQ(edited_files(column, w.dir.root()),
              (std::set<std::string>{"a/src/models/orders.sql", "a/src/models/rep.sql"}));

    // A model rename from a edits a's reader and moves a's file: b's reader and the file of no
    // project keep their text.
    const Json model = w.ask("textDocument/rename", w.a_rep, path_at, {{"newName", "orders2"}});
    EXPECT_EQ(edited_files(model, w.dir.root()),
              (std::set<std::string>{"a/src/models/orders.sql", "a/src/models/rep.sql"}));
  }
}

// One project whose files the editor closes without saving, or another tool writes, creates and
// deletes: each step's event, then the publication a reader gets.
struct DiskProject {
  TempDir dir;
  fs::path models = dir.dir("p/src/models");
  fs::path a = dir.file("p/src/models/a.sql", "SELECT 1 AS x");
  fs::path b = dir.file("p/src/models/b.sql", "SELECT 1 AS y");
  fs::path seed = dir.file("p/src/seeds/countries.csv", "code,population\nfr,67\n");
  fs::path reads_a = dir.file("p/src/models/reads_a.sql", "SELECT a.x FROM quilm.models.a a");
  fs::path reads_b = dir.file("p/src/models/reads_b.sql", "SELECT b.y FROM quilm.models.b b");
  fs::path reads_d = dir.file("p/src/models/reads_d.sql", "SELECT d.v FROM quilm.models.d d");
  fs::path reads_n = dir.file("p/src/models/reads_n.sql", "SELECT n.z FROM quilm.models.n n");
  fs::path reads_seed =
      dir.file("p/src/models/reads_seed.sql", "SELECT c.capital FROM quilm.seeds.countries c");
  // A model below a folder that is no scan path until the configuration names it.
  fs::path e = dir.file("p/other/models/e.sql", "SELECT 1 AS v");
  fs::path reads_e = dir.file("p/src/models/reads_e.sql", "SELECT e.v FROM quilm.models.e e");
  fs::path config = dir / "p" / "quilm.yml";
  // Readers of models of projects made below the folder after the load.
  fs::path reads_f = dir.file("p/src/models/reads_f.sql", "SELECT f.k FROM quilm.models.f f");
  fs::path reads_g = dir.file("p/src/models/reads_g.sql", "SELECT g.k FROM quilm.models.g g");
  // A file below p's scan path, `quilm.nest.models.h` to p, until a project is made around it.
  fs::path h = dir.file("p/src/nest/models/h.sql", "SELECT 1 AS k");
  fs::path reads_h = dir.file("p/src/models/reads_h.sql", "SELECT h.k FROM quilm.models.h h");
  // A Python model below a folder that is no scan path until the configuration names it, run by
  // the fake runner of the Python model tests (set before the server starts, which inherits it).
  fs::path pe = dir.file("p/py/models/pe.py", "@model\ndef pe():\n    return 'SELECT 1 AS v'\n");
  fs::path reads_pe = dir.file("p/src/models/reads_pe.sql", "SELECT pe.v FROM quilm.models.pe pe");
  // A Python model file that fails, below a folder that is no scan path until the configuration
  // names it.
  fs::path bad = dir.file("p/pyerr/models/bad.py", "@model\ndef bad():\n    raise ValueError('no')\n");
  // A multi-model file below p's scan path; its second section reads the first by the name it
  // has once a project is made around it.
  fs::path multi = dir.file("p/src/nest_m/models/multi.sql",
                            "--- name: m1 ---\n---\nSELECT 1 AS k\n"
                            "--- name: m2 ---\n---\nSELECT m.k FROM quilm.models.m1 m\n");
  fs::path sources = dir / "p" / "sources.yml";
  // A model of p until the editor makes a project around it.
  fs::path i = dir.file("p/src/nest_i/models/i.sql", "SELECT 1 AS k");
  fs::path reads_i = dir.file("p/src/models/reads_i.sql", "SELECT i.k FROM quilm.models.i i");
  test_support::ScopedEnv env;
  bool python_set = (env.set("QUILM_PYTHON_SDK", QUILM_FAKE_PYTHON_SDK)
                         .unset("PYTHONPATH")
                         .unset("QUILM_PYTHON_TIMEOUT_MS"),
                     true);
  Server client = start_server();
  int version = 1;

  DiskProject() {
    dir.file("p/quilm.yml", "name: p\npaths: [src]\ntargets: {}\n");
    EXPECT_TRUE(initialize_folders(client, Json::array({workspace_folder(dir / "p")})));
    client.notify("initialized", Json::object());
    EXPECT_TRUE(client.wait_notification("client/registerCapability"));
  }

  void open(const fs::path& path, const std::string& text) {
    client.notify("textDocument/didOpen", did_open(file_uri(path), text));
  }
  void change(const fs::path& path, const std::string& text) {
    client.notify("textDocument/didChange", did_change(file_uri(path), text, ++version));
  }
  void close(const fs::path& path) {
    client.notify("textDocument/didClose", Json{{"textDocument", {{"uri", file_uri(path)}}}});
  }
  // The watcher's report of one file: created 1, changed 2, deleted 3.
  void watched(const fs::path& path, int type) {
    client.notify("workspace/didChangeWatchedFiles",
                  Json{{"changes", Json::array({Json{{"uri", file_uri(path)}, {"type", type}}})}});
  }

  // The messages, type inferences left out and each cut at its first line (a traceback's lines
  // name the machine's paths), of the publications of the file until one holds `expected`: the
  // last ones seen when none does. A refresh an earlier step started may still be publishing the
  // file with what it read before.
  std::vector<std::string> published(const fs::path& path, const std::vector<std::string>& expected) {
    std::vector<std::string> messages{"(not published)"};
    // Generous: a Python model runs an interpreter before its readers are published.
    while (const std::optional<Json> publication = wait_publication(client, file_uri(path), 60s)) {
      messages.clear();
      for (const Json& d : (*publication)["params"]["diagnostics"]) {
        std::string message = d["message"];
        message = message.substr(0, message.find('\n'));
        if (!message.starts_with("Could not infer type")) messages.push_back(std::move(message));
      }
      if (messages == expected) break;
    }
    return messages;
  }
};

TEST(Disk, DiscardedEditsAndFilesChangedOutsideTheEditorAreTakenIn) {
  DiskProject p;
  using Messages = std::vector<std::string>;
  struct Step {
    const char* event;
    std::function<void()> act;
    fs::path reader;
    Messages expected;
  };
  const Messages clean;
  const std::vector<Step> steps = {
      // The readers, opened as they are on disk.
      {"reads_a opened", [&] { p.open(p.reads_a, read_file(p.reads_a)); }, p.reads_a, clean},
      {"reads_b opened", [&] { p.open(p.reads_b, read_file(p.reads_b)); }, p.reads_b, clean},
      {"reads_d opened", [&] { p.open(p.reads_d, read_file(p.reads_d)); }, p.reads_d,
       {"Undefined ref: quilm.models.d"}},
      {"reads_n opened", [&] { p.open(p.reads_n, read_file(p.reads_n)); }, p.reads_n,
       {"Undefined ref: quilm.models.n"}},
      {"reads_seed opened", [&] { p.open(p.reads_seed, read_file(p.reads_seed)); }, p.reads_seed,
       {"Column 'capital' not found in seed 'countries'"}},
      // didClose drops the editor's text for the disk's.
      {"a edited in the editor", [&] { p.open(p.a, read_file(p.a)); p.change(p.a, "SELECT 1 AS w"); },
       p.reads_a, {"Column 'x' not found in model 'a'"}},
      {"a closed unsaved", [&] { p.close(p.a); }, p.reads_a, clean},
      {"n opened, on no disk", [&] { p.open(p.models / "n.sql", "SELECT 1 AS z"); }, p.reads_n,
       clean},
      {"n closed", [&] { p.close(p.models / "n.sql"); }, p.reads_n,
       {"Undefined ref: quilm.models.n"}},
      // Files written, created and deleted by another tool, reported by the watcher.
      {"b rewritten on disk",
       [&] { p.dir.file("p/src/models/b.sql", "SELECT 1 AS y2"); p.watched(p.b, 2); }, p.reads_b,
       {"Column 'y' not found in model 'b'"}},
      {"d created on disk",
       [&] { p.dir.file("p/src/models/d.sql", "SELECT 1 AS v"); p.watched(p.models / "d.sql", 1); },
       p.reads_d, clean},
      {"b deleted on disk", [&] { fs::remove(p.b); p.watched(p.b, 3); }, p.reads_b,
       {"Undefined ref: quilm.models.b"}},
      // An open document keeps the editor's text: the disk's change of a is not taken, as the
      // next step's publication of reads_a shows.
      {"a open, rewritten on disk",
       [&] { p.open(p.a, "SELECT 1 AS x"); p.dir.file("p/src/models/a.sql", "SELECT 1 AS q");
             p.watched(p.a, 2); },
       p.a, clean},
      {"d deleted on disk", [&] { fs::remove(p.models / "d.sql"); p.watched(p.models / "d.sql", 3); },
       p.reads_a, clean},
      // A seed's columns follow its CSV text: the editor's, then the disk's.
      {"countries edited in the editor",
       [&] { p.open(p.seed, read_file(p.seed)); p.change(p.seed, "code,population,capital\nfr,67,Paris\n"); },
       p.reads_seed, clean},
      {"countries closed unsaved", [&] { p.close(p.seed); }, p.reads_seed,
       {"Column 'capital' not found in seed 'countries'"}},
      {"countries rewritten on disk",
       [&] { p.dir.file("p/src/seeds/countries.csv", "code,capital\nfr,Paris\n"); p.watched(p.seed, 2); },
       p.reads_seed, clean},
      // The models follow the scan paths the configuration names: the editor's text, then the
      // disk's.
      {"reads_e opened", [&] { p.open(p.reads_e, read_file(p.reads_e)); }, p.reads_e,
       {"Undefined ref: quilm.models.e"}},
      {"a scan path added on disk",
       [&] { p.dir.file("p/quilm.yml", "name: p\npaths: [src, other]\ntargets: {}\n");
             p.watched(p.config, 2); },
       p.reads_e, clean},
      {"the scan path dropped in the editor",
       [&] { p.open(p.config, read_file(p.config));
             p.change(p.config, "name: p\npaths: [src]\ntargets: {}\n"); },
       p.reads_e, {"Undefined ref: quilm.models.e"}},
      {"the configuration closed unsaved", [&] { p.close(p.config); }, p.reads_e, clean},
      {"the scan path dropped on disk",
       [&] { p.dir.file("p/quilm.yml", "name: p\npaths: [src]\ntargets: {}\n");
             p.watched(p.config, 2); },
       p.reads_e, {"Undefined ref: quilm.models.e"}},
      // A project made below the folder after the load is taken in as the load would have found
      // it, whichever of its files the watcher reports.
      {"reads_f and reads_g opened",
       [&] { p.open(p.reads_f, read_file(p.reads_f)); p.open(p.reads_g, read_file(p.reads_g)); },
       p.reads_g, {"Undefined ref: quilm.models.g"}},
      {"a project made, its model reported",
       [&] { p.dir.file("p/sub1/quilm.yml", "name: sub1\n");
             p.watched(p.dir.file("p/sub1/models/f.sql", "SELECT 1 AS k"), 1); },
       p.reads_f, clean},
      {"a project made, its configuration reported",
       [&] { p.dir.file("p/sub2/models/g.sql", "SELECT 1 AS k");
             p.watched(p.dir.file("p/sub2/quilm.yml", "name: sub2\n"), 1); },
       p.reads_g, clean},
      {"reads_h opened", [&] { p.open(p.reads_h, read_file(p.reads_h)); }, p.reads_h,
       {"Undefined ref: quilm.models.h"}},
      {"a project made around a model of p",
       [&] { p.watched(p.dir.file("p/src/nest/quilm.yml", "name: nest\n"), 1); }, p.reads_h,
       clean},
      // Python models follow the scan paths too: run when theirs is added, gone when it is dropped
      // (and not brought back by a change of their file).
      {"reads_pe opened", [&] { p.open(p.reads_pe, read_file(p.reads_pe)); }, p.reads_pe,
       {"Undefined ref: quilm.models.pe"}},
      {"a scan path of Python models added on disk",
       [&] { p.dir.file("p/quilm.yml", "name: p\npaths: [src, py]\ntargets: {}\n");
             p.watched(p.config, 2); },
       p.reads_pe, clean},
      {"the Python scan path dropped in the editor",
       [&] { p.open(p.config, read_file(p.config));
             p.change(p.config, "name: p\npaths: [src]\ntargets: {}\n"); },
       p.reads_pe, {"Undefined ref: quilm.models.pe"}},
      {"the configuration closed unsaved again", [&] { p.close(p.config); }, p.reads_pe, clean},
      {"the Python scan path dropped on disk",
       [&] { p.dir.file("p/quilm.yml", "name: p\npaths: [src]\ntargets: {}\n");
             p.watched(p.config, 2); },
       p.reads_pe, {"Undefined ref: quilm.models.pe"}},
      {"a Python model below no scan path changed on disk",
       [&] { p.dir.file("p/py/models/pe.py", "@model\ndef pe():\n    return 'SELECT 2 AS v'\n");
             p.watched(p.pe, 2); },
       p.reads_pe, {"Undefined ref: quilm.models.pe"}},
      // A Python model file that gave only errors loses them with its scan path.
      {"a scan path of a failing Python model added on disk",
       [&] { p.dir.file("p/quilm.yml", "name: p\npaths: [src, pyerr]\ntargets: {}\n");
             p.watched(p.config, 2); },
       p.bad, {"Python model execution failed: Traceback (most recent call last):"}},
      {"the failing Python model's scan path dropped on disk",
       [&] { p.dir.file("p/quilm.yml", "name: p\npaths: [src]\ntargets: {}\n");
             p.watched(p.config, 2); },
       p.bad, clean},
      // An open multi-model file handed to a project made around it: its sections are that
      // project's at once.
      {"a multi-model file opened", [&] { p.open(p.multi, read_file(p.multi)); }, p.multi,
       {"Undefined ref: quilm.models.m1"}},
      {"a project made around the open multi-model file",
       [&] { p.watched(p.dir.file("p/src/nest_m/quilm.yml", "name: nest_m\n"), 1); }, p.multi,
       clean},
      // A configuration the editor makes is taken in once saved, though the editor has it open.
      {"reads_i opened", [&] { p.open(p.reads_i, read_file(p.reads_i)); }, p.reads_i,
       {"Undefined ref: quilm.models.i"}},
      {"a project made in the editor around a model of p",
       [&] { const fs::path config = p.dir / "p/src/nest_i/quilm.yml";
             p.open(config, "name: nest_i\n");
             p.watched(p.dir.file("p/src/nest_i/quilm.yml", "name: nest_i\n"), 1); },
       p.reads_i, clean},
      // A sources file another tool writes is published as an open one is: what it shows, and
      // nothing once that is gone (also when the file is).
      {"a source key written twice on disk",
       [&] { p.dir.file("p/sources.yml", "sources:\n  shop: {tables: {orders: {}}}\n  shop:\n    tables:\n      refunds:\n");
             p.watched(p.sources, 1); },
       p.sources, {"Source 'shop' is declared twice: this declaration replaces the one at line 2"}},
      {"the doubled key mended on disk",
       [&] { p.dir.file("p/sources.yml", "sources:\n  shop: {tables: {orders: {}, refunds: {}}}\n");
             p.watched(p.sources, 2); },
       p.sources, clean},
      {"a table key written twice on disk",
       [&] { p.dir.file("p/sources.yml", "sources:\n  shop:\n    tables:\n      orders:\n      orders:\n");
             p.watched(p.sources, 2); },
       p.sources,
       {"Table 'orders' of source 'shop' is declared twice: this declaration replaces the one at line 4"}},
      {"the sources file deleted", [&] { fs::remove(p.sources); p.watched(p.sources, 3); },
       p.sources, clean},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.event);
    // What earlier steps still publish is not this step's.
    p.client.drain(300ms);
    p.client.backlog().clear();
    step.act();
    EXPECT_EQ(p.published(step.reader, step.expected), step.expected);
  }
}

}  // namespace
}  // namespace quilm::e2e
