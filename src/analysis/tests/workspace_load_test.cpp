#include "analysis/workspace_load.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "analysis/diagnostics.hpp"
#include "analysis/tests/load_folders.hpp"
#include "base/tests/temp_tree.hpp"
#include "core/file_io.hpp"

namespace quilm::analysis {
namespace {

using test_support::TempTree;
namespace fs = std::filesystem;

std::set<std::string> relative(const std::vector<fs::path>& paths, const fs::path& base) {
  std::set<std::string> out;
  for (const fs::path& path : paths) out.insert(path.lexically_relative(base).string());
  return out;
}

TEST(WorkspaceLoad, SqlFilesAtAnyDepthBelowTheScanPathsBelongToTheirProject) {
  TempTree tree;
  tree.file("p/quilm.yml", "name: p\ntargets: {}\npaths: [src]\n");
  tree.file("p/src/models/a.sql", "SELECT 1");
  tree.file("p/src/models/staging/b.sql", "SELECT 1");
  tree.file("p/src/models/staging/deeper/c.sql", "SELECT 1");
  tree.file("p/src/functions/f.sql", "quilm.define f() AS (1)");
  tree.file("p/src/models/B.SQL", "SELECT 1");
  tree.file("p/src/models/notes.txt", "SELECT 1");
  tree.file("p/models/outside_the_scan_path.sql", "SELECT 1");
  for (const char* skipped : {"node_modules", "target", ".git"})
    tree.file("p/src/" + std::string(skipped) + "/x.sql", "SELECT 1");
  tree.link("p/src/models/staging/loop", "..");  // walked once, not round and round
  tree.link("p/src/models/gone.sql", "nowhere.sql");
  // A project inside the scan path is a project of its own.
  tree.file("p/src/nested/quilm.yml", "name: n\ntargets: {}\n");
  tree.file("p/src/nested/models/n.sql", "SELECT 1");

  db::Database db;
  const LoadedWorkspace load = load_folders(db, {tree / "p"});

  EXPECT_EQ(load.project_roots, (std::vector<fs::path>{tree / "p", tree / "p/src/nested"}));
  EXPECT_EQ(relative(load.known_files.copies(), tree.root()),
            (std::set<std::string>{"p/src/models/a.sql", "p/src/models/staging/b.sql",
                                   "p/src/models/staging/deeper/c.sql", "p/src/functions/f.sql",
                                   "p/src/nested/models/n.sql"}));
  EXPECT_EQ(load.known_files.size(), 5u);
  for (const KnownFiles::SharedPath& shared : load.known_files.shared_paths()) {
    const fs::path& path = *shared;
    SCOPED_TRACE(path);
    const fs::path root =
        path.string().find("nested") == std::string::npos ? tree / "p" : tree / "p/src/nested";
    EXPECT_EQ(*db.project_root(*db.find_source_file(path)), root);
    // Held once: the list holds the record's own path.
    EXPECT_EQ(shared, db.path(*db.find_source_file(path)));
  }
  EXPECT_TRUE(load.report.errors.empty());
  EXPECT_TRUE(load.report.warnings.empty());
  EXPECT_EQ(load.report.file_warnings,
            std::vector<std::string>{"Failed to read " + (tree / "p/src/models/gone.sql").string() +
                                     ": No such file or directory (os error 2)"});
}

// Links stay followed, but each real folder is loaded once, under the first path that reaches it:
// folders that each link twice to the next (2^12 paths to one file), a folder linked beside
// itself, and a shared folder from outside the project (inside the workspace folder). Scan paths
// that lead out of the project are reported and not loaded.
TEST(WorkspaceLoad, EachRealFolderLoadsOnceAndScanPathsStayInTheProject) {
  TempTree tree;
  const fs::path config =
      tree.file("p/quilm.yml", "name: p\ntargets: {}\npaths: [models, ../outside, " +
                                   (tree / "outside").string() +
                                   ", models/../../outside, models/shared/..]\n");
  constexpr int kLevels = 12;
  std::string below = "p/models";
  for (int level = 1; level <= kLevels; ++level) {
    const std::string next = "p/chain/f" + std::to_string(level);
    tree.dir(next);
    for (const char* name : {"x", "y"}) tree.link(below + "/" + name, (tree / next).string());
    below = next;
  }
  tree.file(below + "/leaf.sql", "SELECT 1 AS id");
  tree.file("p/models/a/m.sql", "SELECT 1 AS id");
  tree.link("p/models/b", "a");
  tree.file("shared/s.sql", "SELECT 1 AS id");
  tree.link("p/models/shared", "../../shared");
  tree.file("outside/o.sql", "SELECT 1 AS id");

  db::Database db;
  const LoadedWorkspace load = load_folders(db, {tree.root()});

  std::vector<std::string> loaded;
  for (const fs::path& path : load.known_files.paths()) {
    std::string name = path.lexically_relative(tree / "p").string();
    // Which of two links leads on first is the listing's choice.
    for (std::size_t at = name.find("/y/"); at != std::string::npos; at = name.find("/y/", at))
      name[at + 1] = 'x';
    if (name == "models/b/m.sql") name = "models/a/m.sql";
    loaded.push_back(name);
  }
  std::sort(loaded.begin(), loaded.end());
  std::string leaf = "models";
  for (int level = 1; level <= kLevels; ++level) leaf += "/x";
  EXPECT_EQ(loaded, (std::vector<std::string>{"models/a/m.sql", "models/shared/s.sql",
                                              leaf + "/leaf.sql"}));
  const auto ignored = [&](const std::string& scan_path) {
    return "Scan path '" + scan_path + "' of " + config.string() +
           " lies outside the project; it is ignored";
  };
  EXPECT_EQ(
      load.report.warnings,
      (std::vector<std::string>{ignored("../outside"), ignored((tree / "outside").string()),
                                ignored("models/../../outside"), ignored("models/shared/..")}));
  EXPECT_TRUE(load.report.errors.empty());
}

// A directory link is followed into any workspace folder, also another one; a link leading out of
// every folder is reported once, however many walks meet it, and nothing behind it loads: not its
// projects, models, seeds or sources.
TEST(WorkspaceLoad, LinksLeadingOutOfTheWorkspaceAreReportedOnceAndNotFollowed) {
  TempTree tree;
  tree.file("ws/p/quilm.yml", "name: p\ntargets: {}\npaths: [models, linked]\n");
  tree.file("ws/p/models/a.sql", "SELECT 1 AS id");
  tree.file("ws/lib/l.sql", "SELECT 1 AS id");
  tree.file("ws2/w.sql", "SELECT 1 AS id");
  tree.file("away/quilm.yml", "name: away\ntargets: {}\n");
  tree.file("away/models/x.sql", "SELECT 1 AS id");
  tree.file("away/seed.csv", "id\n1\n");
  tree.link("ws/p/models/lib", "../../lib");
  tree.link("ws/p/models/other", (tree / "ws2").string());
  tree.link("ws/p/models/away", "../../../away");
  tree.link("ws/p/linked", (tree / "away").string());

  db::Database db;
  WorkspaceLoad reading;
  reading.set_folders({tree / "ws", tree / "ws2"});
  reading.load_folder(tree / "ws");
  const LoadedWorkspace load = register_load(db, std::move(reading).finish());

  EXPECT_EQ(load.project_roots, std::vector<fs::path>{tree / "ws/p"});
  EXPECT_EQ(relative(load.known_files.copies(), tree / "ws/p"),
            (std::set<std::string>{"models/a.sql", "models/lib/l.sql", "models/other/w.sql"}));
  const fs::path away = fs::canonical(tree / "away");
  EXPECT_TRUE(load.report.warnings.empty());
  std::vector<std::string> warnings = load.report.skipped_links;
  std::sort(warnings.begin(), warnings.end());
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "Link " + (tree / "ws/p/linked").string() + " leads to " +
                              away.string() + ", outside every workspace folder; it is not followed",
                          "Link " + (tree / "ws/p/models/away").string() + " leads to " +
                              away.string() + ", outside every workspace folder; it is not followed",
                      }));
  EXPECT_TRUE(load.report.errors.empty());
}

// The defaults stand in for a configuration that does not load, and the report says why.
TEST(WorkspaceLoad, AConfigurationThatDoesNotLoadIsReported) {
  TempTree tree;
  tree.file("p/quilm.yml", "name: p\npaths: [src]\n");
  tree.file("p/models/a.sql", "SELECT 1");
  tree.file("p/src/b.sql", "SELECT 1");
  db::Database db;
  const LoadedWorkspace load = load_folders(db, {tree / "p"});
  EXPECT_EQ(load.report.errors, std::vector<std::string>{"Failed to load configuration file: " +
                                                         (tree / "p/quilm.yml").string() +
                                                         "\nmissing field `targets`"});
  EXPECT_EQ(relative(load.known_files.copies(), tree.root()),
            std::set<std::string>{"p/models/a.sql"});
}

// A multi-model file loaded below a subfolder: the reference its second section cannot resolve is
// found in that section, which begins further down the host file.
TEST(WorkspaceLoad, TheSectionsOfAMultiModelFileAreCheckedOnTheirOwn) {
  TempTree tree;
  tree.file("p/quilm.yml", "name: p\ntargets: {}\npaths: [src]\n");
  tree.file("p/src/models/orders.sql", "SELECT 1 AS id");
  const fs::path host =
      tree.file("p/src/models/reports/daily.sql",
                "--- name: first ---\n---\nSELECT id FROM quilm.models.orders\n"
                "--- name: second ---\n---\nSELECT 1 AS id\nFROM quilm.models.gone\n");
  db::Database db;
  const LoadedWorkspace load = load_folders(db, {tree / "p"});

  const std::vector<PathDiagnostics> found =
      document_diagnostics(db, host, load.file_segments.at(host)).paths;
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, fs::path(host.string() + "::second"));
  ASSERT_EQ(found[0].diagnostics.size(), 1u);
  EXPECT_EQ(found[0].diagnostics[0].message, "Undefined ref: quilm.models.gone");
  // Bytes of the section's own text, "SELECT 1 AS id\nFROM quilm.models.gone\n".
  EXPECT_EQ(found[0].diagnostics[0].range, (typing::DiagnosticRange(20, 37)));
}

// Files over the size cap (sparse here, so they cost nothing on disk) are not read: each gives one
// line of the report, and the rest of the project loads.
TEST(WorkspaceLoad, FilesOverTheSizeCapAreReportedNotRead) {
  const std::uintmax_t over = core::kMaxFileBytes + 1;
  const std::uintmax_t huge = std::uintmax_t{2} << 30;
  struct Case {
    const char* name;
    const char* file;
    std::uintmax_t size;
    const char* report;  // errors, warnings or file_warnings
  };
  const Case cases[] = {
      {"model", "p/src/models/big.sql", over, "file_warnings"},
      {"model of 2 GiB", "p/src/models/big.sql", huge, "file_warnings"},
      {"project configuration", "p/quilm.yml", huge, "errors"},
      {"sources file", "p/sources.yml", huge, "warnings"},
      {"seed", "p/src/seeds/big.csv", huge, "file_warnings"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    // The model lies where the defaults look too, for a configuration that is not read.
    tree.file("p/quilm.yml", "name: p\ntargets: {}\npaths: [models, src]\n");
    tree.file("p/models/a.sql", "SELECT 1 AS id");
    const fs::path big = tree.file(c.file);
    fs::resize_file(big, c.size);
    db::Database db;
    const LoadedWorkspace load = load_folders(db, {tree / "p"});
    EXPECT_EQ(load.project_roots, std::vector<fs::path>{tree / "p"});
    EXPECT_TRUE(load.known_files.contains(tree / "p/models/a.sql"));
    const std::string cause = "File too large: " + std::to_string(c.size) +
                              " bytes, over the limit of " + std::to_string(core::kMaxFileBytes);
    const std::vector<std::string>& lines = std::string(c.report) == "errors" ? load.report.errors
                                            : std::string(c.report) == "warnings"
                                                ? load.report.warnings
                                                : load.report.file_warnings;
    const auto with_line = std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find(big.string()) != std::string::npos && l.find(cause) != std::string::npos;
    });
    EXPECT_EQ(with_line, 1) << ::testing::PrintToString(load.report.errors)
                            << ::testing::PrintToString(load.report.warnings)
                            << ::testing::PrintToString(load.report.file_warnings);
  }
}

// What was read is registered as it was read: the registration looks at the disk no more, so the
// tree may be gone by then. A project the database knows already keeps its files, and the report
// does not tell of its files that could not be read.
TEST(WorkspaceLoad, TheRegistrationWritesWhatWasReadAndReadsNothing) {
  struct Case {
    const char* name;
    bool project_known;
    std::size_t unread_lines;
  };
  const Case cases[] = {{"new project", false, 1}, {"project the database knows", true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    tree.file("p/quilm.yml", "name: p\ntargets: {}\npaths: [src]\n");
    tree.file("p/sources.yml", "sources: {}\n");
    tree.file("p/src/seeds/s.csv", "id\n1\n");
    fs::resize_file(tree.file("p/src/seeds/big.csv"), core::kMaxFileBytes + 1);
    tree.file("p/src/models/a.sql", "SELECT 1 AS id");
    const fs::path host = tree.file("p/src/models/multi.sql",
                                    "--- name: first ---\n---\nSELECT 1 AS id\n"
                                    "--- name: second ---\n---\nSELECT 2 AS id\n");
    db::Database db;
    if (c.project_known) db.upsert_project(tree / "p", "", "", {});
    WorkspaceLoad reading;
    reading.load_folder(tree / "p");
    WorkspaceRead read = std::move(reading).finish();
    fs::remove_all(tree / "p");
    const LoadedWorkspace load = register_load(db, std::move(read));

    EXPECT_EQ(relative(load.known_files.copies(), tree / "p/src/models"),
              (std::set<std::string>{"a.sql", "multi.sql::first", "multi.sql::second"}));
    ASSERT_TRUE(load.file_segments.contains(host));
    EXPECT_EQ(load.file_segments.at(host).size(), 2u);
    const std::optional<db::SourceFile> a = db.find_source_file(tree / "p/src/models/a.sql");
    ASSERT_TRUE(a);
    EXPECT_EQ(*db.text(*a), "SELECT 1 AS id");
    const std::optional<db::ProjectInput> project = db.find_project(tree / "p");
    ASSERT_TRUE(project);
    EXPECT_EQ(*db.sources_yaml(*project), "sources: {}\n");
    EXPECT_EQ(db.project_files(*project)->bytes.size(), c.project_known ? 0u : 1u);
    const auto unread = std::count_if(
        load.report.file_warnings.begin(), load.report.file_warnings.end(),
        [&](const std::string& line) { return line.find("big.csv") != std::string::npos; });
    EXPECT_EQ(static_cast<std::size_t>(unread), c.unread_lines);
    EXPECT_EQ(load.project_roots, std::vector<fs::path>{tree / "p"});
    EXPECT_EQ(load.folders, std::vector<fs::path>{tree / "p"});
  }
}

}  // namespace
}  // namespace quilm::analysis
