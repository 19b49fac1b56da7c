// The server's view of several projects and of the disk, through the real binary: each reference
// read in its own project first, and files the editor closes or changes on disk taken in.
#include "e2e.hpp"

#include <algorithm>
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
  for (const Json& change : edit.value("documentChanges", Json::array())) {
    if (change.contains("textDocument")) add(change["textDocument"]["uri"].get<std::string>());
    if (change.contains("oldUri")) add(change["oldUri"].get<std::string>());
  }
  for (const auto& [uri, edits] : edit.value("changes", Json::object()).items()) add(uri);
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

}  // namespace
}  // namespace quilm::e2e
