#include "analysis/analysis_host.hpp"
#include "analysis/document_sync.hpp"

#include "base/tests/temp_tree.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quilm::analysis {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;

TEST(DocumentKind, ByFileName) {
  EXPECT_EQ(AnalysisHost::document_kind("/p/sources.yml"), DocumentKind::SourcesFile);
  EXPECT_EQ(AnalysisHost::document_kind("/p/sources.yaml"), DocumentKind::SourcesFile);
  EXPECT_EQ(AnalysisHost::document_kind("/p/models/sources.sql"), DocumentKind::Sql);
  EXPECT_EQ(AnalysisHost::document_kind("/p/models/m.py"), DocumentKind::Python);
  EXPECT_EQ(AnalysisHost::document_kind("/p/seeds/s.csv"), DocumentKind::Other);
  EXPECT_EQ(AnalysisHost::document_kind("/p/quilm.yml"), DocumentKind::Other);
}

TEST(OwningRoot, TheDeepestRootHoldingThePathWhateverTheOrder) {
  const Paths roots = {"/ws/outer", "/ws/outer/inner", "/ws/other"};
  const Paths reversed(roots.rbegin(), roots.rend());
  for (const Paths& order : {roots, reversed}) {
    EXPECT_EQ(owning_root("/ws/outer/inner/models/a.sql", order), "/ws/outer/inner");
    EXPECT_EQ(owning_root("/ws/outer/models/a.sql", order), "/ws/outer");
    EXPECT_EQ(owning_root("/ws/outer/innerx/a.sql", order), "/ws/outer");
    EXPECT_EQ(owning_root("/elsewhere/a.sql", order), fs::path());
  }
}

TEST(AdoptEnclosingProject, RegistersTheNearestProjectOnDiskOnce) {
  test_support::TempTree tree;
  tree.file("outer/quilm.yml", "name: outer\n");
  tree.file("outer/inner/quilm.yml", "name: inner\n");
  tree.file("outer/inner/sources.yml", "sources: []\n");
  const fs::path file = tree.file("outer/inner/models/a.sql", "SELECT 1");
  db::Database db;
  Paths roots;
  EXPECT_EQ(adopt_enclosing_project(db, roots, file, {}), tree / "outer/inner");
  EXPECT_EQ(adopt_enclosing_project(db, roots, file, {}), tree / "outer/inner");
  EXPECT_EQ(roots, Paths{tree / "outer/inner"});
  const std::optional<db::ProjectInput> project = db.find_project(tree / "outer/inner");
  ASSERT_TRUE(project);
  EXPECT_EQ(*db.sources_yaml(*project), "sources: []\n");
  EXPECT_EQ(*db.quilm_yml_text(*project), "name: inner\n");
  EXPECT_EQ(adopt_enclosing_project(db, roots, tree / "loose.sql", {}), std::nullopt);
}

// A project made after the load is taken in where the load would have found it: below a workspace
// folder, below no folder the load leaves out, and with one configuration file.
TEST(FindNewProject, WhereTheLoadWouldHaveFoundIt) {
  test_support::TempTree tree;
  tree.file("ws/quilm.yml", "name: ws\n");
  tree.file("ws/sub/quilm.yml", "name: sub\npaths: [models, more]\ntargets: {}\n");
  tree.file("ws/sub/models/a.sql", "SELECT 1");
  tree.file("ws/sub/more/deep/b.sql", "SELECT 2");
  tree.file("ws/sub/models/c.csv", "x\n1\n");
  tree.file("ws/node_modules/pkg/quilm.yml", "name: pkg\n");
  tree.file("ws/both/quilm.yml", "name: both\n");
  tree.file("ws/both/quilm.yaml", "name: both\n");
  tree.file("elsewhere/quilm.yml", "name: elsewhere\n");
  const Paths folders = {tree / "ws"};
  struct Row {
    const char* file;
    Paths roots;  // known
    std::optional<fs::path> found;
  };
  const std::vector<Row> rows = {
      {"ws/sub/models/a.sql", {tree / "ws"}, tree / "ws/sub"},
      {"ws/sub/quilm.yml", {tree / "ws"}, tree / "ws/sub"},
      {"ws/sub/models/a.sql", {tree / "ws", tree / "ws/sub"}, std::nullopt},  // known already
      {"ws/node_modules/pkg/m.sql", {tree / "ws"}, std::nullopt},
      {"ws/both/m.sql", {tree / "ws"}, std::nullopt},
      {"elsewhere/m.sql", {tree / "ws"}, std::nullopt},  // in no workspace folder
      {"ws/loose.sql", {}, tree / "ws"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    const std::optional<NewProject> found = find_new_project(tree / row.file, row.roots, folders, {});
    EXPECT_EQ(found ? std::optional(found->project.root) : std::nullopt, row.found);
  }
  // The SQL files of every scan path, at any depth, and its seed files, as the load reads them.
  const std::optional<NewProject> sub =
      find_new_project(tree / "ws/sub/quilm.yml", {tree / "ws"}, folders, {});
  ASSERT_TRUE(sub);
  Paths sql;
  for (const auto& [path, text] : sub->rescan.sql_files) sql.push_back(path);
  EXPECT_EQ(sql, (Paths{tree / "ws/sub/models/a.sql", tree / "ws/sub/more/deep/b.sql"}));
  EXPECT_TRUE(sub->rescan.files.bytes.contains(tree / "ws/sub/models/c.csv"));
}

// Sections that vanish leave the known files and the workspace, and their records are released; a
// registration that changes no path leaves the workspace alone.
TEST(UpdateKnownFiles, VanishedSectionsAreForgottenAndUnchangedListsLeaveTheWorkspace) {
  db::Database db;
  FileSegments segments;
  KnownFiles known;
  const fs::path host = "/p/models/multi.sql";
  auto store = [&](const std::string& text) {
    update_known_files(db, known, register_sql_file(db, segments, host, text, "/p"), {"/p"});
  };
  store("--- name: a ---\n---\nSELECT 1\n--- name: b ---\n---\nSELECT 2\n");
  EXPECT_EQ(known.copies(), (Paths{"/p/models/multi.sql::a", "/p/models/multi.sql::b"}));
  const inc::Revision before = db.revision();
  store("--- name: a ---\n---\nSELECT 1\n--- name: b ---\n---\nSELECT 2\n");
  EXPECT_EQ(db.revision(), before);

  store("--- name: a ---\n---\nSELECT 1\n--- name: c ---\n---\nSELECT 2\n");
  EXPECT_EQ(known.copies(), (Paths{"/p/models/multi.sql::a", "/p/models/multi.sql::c"}));
  EXPECT_FALSE(db.find_source_file("/p/models/multi.sql::b"));
  EXPECT_EQ(db.files(*db.workspace())->size(), 2u);
  EXPECT_EQ(db.stats().inputs, 3u);  // a, c and the workspace
}

// A file registered after the others is appended to the workspace without the others being looked
// up again; whenever the workspace does not list every known path before it (one had no record
// when it was set), it is set whole, so it always lists what setting it from the known paths lists.
TEST(UpdateKnownFiles, AppendedFilesListAsTheWholeKnownListWould) {
  db::Database db;
  FileSegments segments;
  KnownFiles known;
  auto store = [&](const fs::path& path) {
    update_known_files(db, known, register_sql_file(db, segments, path, "SELECT 1", "/p"), {"/p"});
  };
  auto listed = [&] {
    Paths paths;
    for (db::SourceFile file : *db.files(*db.workspace())) paths.push_back(*db.path(file));
    return paths;
  };
  struct Step {
    std::string what;
    std::function<void()> change;
    Paths workspace;
  };
  const std::vector<Step> steps = {
      {"the first file", [&] { store("/p/a.sql"); }, {"/p/a.sql"}},
      {"one more", [&] { store("/p/b.sql"); }, {"/p/a.sql", "/p/b.sql"}},
      {"a known path without a record yet, then a file after it",
       [&] {
         known.add(fs::path("/p/x.sql"));
         store("/p/c.sql");
       },
       {"/p/a.sql", "/p/b.sql", "/p/c.sql"}},
      {"its record made, then a file after it: the workspace is set whole",
       [&] {
         db.upsert_source_file("/p/x.sql", "SELECT 2", "/p");
         store("/p/d.sql");
       },
       {"/p/a.sql", "/p/b.sql", "/p/x.sql", "/p/c.sql", "/p/d.sql"}},
      {"a file known already changes nothing", [&] { store("/p/b.sql"); },
       {"/p/a.sql", "/p/b.sql", "/p/x.sql", "/p/c.sql", "/p/d.sql"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    EXPECT_EQ(listed(), step.workspace);
  }
  // Each file's path is held once: the list holds its record's object (x.sql, known before it had
  // a record, keeps its own).
  for (const KnownFiles::SharedPath& path : known.shared_paths()) {
    SCOPED_TRACE(*path);
    EXPECT_EQ(path == db.path(*db.find_source_file(*path)), *path != "/p/x.sql");
  }
}

}  // namespace
}  // namespace quilm::analysis
