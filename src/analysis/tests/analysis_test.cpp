// The host and its snapshots: each change moves the database and what is kept beside it together,
// without reading the disk; a snapshot answers in the editor's lines and unit, on the files the
// editor opens.
#include "analysis/analysis_host.hpp"
#include "analysis/analysis_testing.hpp"

#include "base/tests/temp_tree.hpp"
#include "db/model_schema.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quilm::analysis {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;

const fs::path kHost = "/ws/p/models/multi.sql";
const std::string kTwoSections = "--- name: a ---\n---\nSELECT 1 AS id\n--- name: b ---\n---\nSELECT 2 AS id\n";

Paths workspace_paths(const AnalysisHost& host) {
  Paths paths;
  const db::Database& db = host.database();
  if (!db.workspace()) return paths;
  for (db::SourceFile file : *db.files(*db.workspace())) paths.push_back(*db.path(file));
  return paths;
}

// A change and what the host holds after it, applied in order to one host whose only project is
// /ws/p (none of these paths exists on disk: a change reads nothing).
TEST(AnalysisHost, EachChangeMovesTheDatabaseAndTheViewTogether) {
  WorkspaceView start;
  start.project_roots = {"/ws/p"};
  AnalysisHost host(std::move(start));
  struct Case {
    std::string what;
    Change change;
    bool refresh_all;
    Paths known;  // also the workspace's files, in order
    Paths roots;
    std::size_t hosts_with_sections;
  };
  const Paths sections = {"/ws/p/models/multi.sql::a", "/ws/p/models/multi.sql::b"};
  std::vector<Case> cases;
  cases.push_back({"a multi-model file is split", DocumentText{kHost, kTwoSections, true}, false,
                   sections, {"/ws/p"}, 1});
  cases.push_back({"a Python file is the watcher's", DocumentText{"/ws/p/models/m.py", "x", true},
                   false, sections, {"/ws/p"}, 1});
  cases.push_back({"one model left: the sections vanish",
                   DocumentText{kHost, "SELECT 1 AS id\n", false}, false, {kHost}, {"/ws/p"}, 0});
  cases.push_back({"a moved model takes the old one's place",
                   ModelFileMoved{{kHost, "/ws/p/models/single.sql"}}, false,
                   {"/ws/p/models/single.sql"}, {"/ws/p"}, 0});
  cases.push_back({"a sources text refreshes every document",
                   SourcesText{"/ws/p/sources.yml", "sources: []\n"}, true,
                   {"/ws/p/models/single.sql"}, {"/ws/p"}, 0});
  cases.push_back({"an opened file adopts the project read for it",
                   DocumentText{"/ws/q/models/x.sql", "SELECT 1", true,
                                EnclosingProject{"/ws/q", "sources: []\n", "name: q\n", {}}},
                   false,
                   {"/ws/p/models/single.sql", "/ws/q/models/x.sql"},
                   {"/ws/p", "/ws/q"},
                   0});
  cases.push_back({"without one it stays outside every project",
                   DocumentText{"/ws/r/y.sql", "SELECT 1", true}, false,
                   {"/ws/p/models/single.sql", "/ws/q/models/x.sql", "/ws/r/y.sql"},
                   {"/ws/p", "/ws/q"},
                   0});
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ChangeOutcome outcome = host.apply_change(std::move(c.change));
    EXPECT_EQ(outcome.refresh_all, c.refresh_all);
    EXPECT_EQ(host.view().known_files.copies(), c.known);
    EXPECT_EQ(workspace_paths(host), c.known);
    EXPECT_EQ(host.view().project_roots, c.roots);
    EXPECT_EQ(host.view().segments.size(), c.hosts_with_sections);
  }
  const db::Database& db = host.database();
  // Vanished sections are released; the adopted project holds the texts read for it.
  EXPECT_FALSE(db.find_source_file(sections[0]));
  const std::optional<db::ProjectInput> adopted = db.find_project("/ws/q");
  ASSERT_TRUE(adopted);
  EXPECT_EQ(*db.quilm_yml_text(*adopted), "name: q\n");
  EXPECT_EQ(*db.project_root(*db.find_source_file("/ws/q/models/x.sql")), "/ws/q");
  EXPECT_EQ(*db.project_root(*db.find_source_file("/ws/r/y.sql")), fs::path());
}

// The walks after the load follow directory links only into the workspace folders, as the load's
// own walks do: a project adopted for an opened file or registered by its sources file reads the
// seed and source files of a shared folder in the workspace, never those behind a link out of
// it; a Python file reached only through such a link is not run.
TEST(AnalysisHost, WalksAfterTheLoadFollowLinksOnlyIntoTheWorkspaceFolders) {
  test_support::TempTree tree;
  tree.file("ws/p/quilm.yml", "name: p\ntargets: {}\n");
  tree.file("ws/lib/in.csv", "id\n1\n");
  tree.file("away/out.csv", "id\n1\n");
  tree.file("away/out.yml", "sources: []\n");
  tree.file("away/m.py", "@model\ndef m(): pass\n");
  AnalysisHost host;
  host.apply_change(WorkspaceLoaded{read_workspace({tree / "ws"})});
  // Projects that appear after the load, each with a link into the workspace and one out of it.
  for (const char* project : {"q", "r", "s", "t"}) {
    const std::string root = std::string("ws/") + project;
    tree.file(root + "/quilm.yml", std::string("name: ") + project + "\ntargets: {}\n");
    tree.link(root + "/models/lib", "../../lib");
    tree.link(root + "/models/away", (tree / "away").string());
  }
  const std::string sources = "sources: []\n";
  struct Case {
    std::string what;
    std::string root;  // below the tree
    std::function<Change()> change;
  };
  const std::vector<Case> cases = {
      {"a project adopted for an opened file", "ws/q",
       [&] {
         const fs::path file = tree.file("ws/q/models/a.sql", "SELECT 1 AS id");
         return DocumentText{file, "SELECT 1 AS id", true, find_enclosing_project(file, host.view().links)};
       }},
      {"a new project's sources file, opened", "ws/r",
       [&] {
         const fs::path file = tree.file("ws/r/sources.yml", sources);
         return DocumentText{file, sources, true, std::nullopt, std::nullopt,
                             read_sources_project(file, true, host.view().links)};
       }},
      {"a new project's sources file, seen by the watcher", "ws/s",
       [&] {
         const fs::path file = tree.file("ws/s/sources.yml", sources);
         return SourcesText{file, sources, read_sources_project(file, true, host.view().links)};
       }},
      {"a new project's sources file, prepared by the host", "ws/t",
       [&] {
         const fs::path file = tree.file("ws/t/sources.yml", sources);
         return host.prepare(file, WatchedFileKind::SourcesFile).read();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host.apply_change(c.change());
    const db::Database& db = host.database();
    const std::optional<db::ProjectInput> project = db.find_project(tree / c.root);
    ASSERT_TRUE(project);
    std::vector<std::string> read;
    for (const auto& [path, bytes] : db.project_files(*project)->bytes)
      read.push_back(path.lexically_relative(tree / c.root).string());
    std::sort(read.begin(), read.end());
    EXPECT_EQ(read, std::vector<std::string>{"models/lib/in.csv"});
  }
  PythonCaches caches;
  const python::PythonModelsResult run = run_changed_python_file(
      caches, tree / "ws/q/models/away/m.py", tree / "ws/q", "{}", host.view().links);
  EXPECT_TRUE(run.models.empty());
  EXPECT_TRUE(run.errors.empty());
}

// What a change needs from the disk, the host prepares: read off the handler thread for an opened
// file below no known root, a seed CSV, a sources file and the watcher's files; everything else is
// ready at once and never waits for the blocking pool. The kind decided first is carried.
TEST(AnalysisHost, PreparesWhatAChangeNeedsFromTheDiskAndNothingMore) {
  test_support::TempTree tree;
  tree.file("ws/p/quilm.yml", "name: p\ntargets: {}\n");
  tree.file("ws/q/quilm.yml", "name: q\ntargets: {}\n");
  tree.file("ws/p/seeds/orders.csv", "id\n1\n");
  tree.file("ws/p/seeds/orders.yml", "columns: []\n");
  tree.file("ws/p/sources.yml", "sources: []\n");
  AnalysisHost host;
  host.apply_change(WorkspaceLoaded{read_workspace({tree / "ws/p"})});
  auto document = [&](const std::string& at, bool opened) {
    return host.prepare(DocumentText{tree / at, "x", opened});
  };
  struct Case {
    std::string what;
    PendingChange pending;
    bool reads;
    std::function<bool(const Change&)> holds;
  };
  auto text = [](const Change& c) { return std::get_if<DocumentText>(&c); };
  std::vector<Case> cases;
  cases.push_back({"a SQL file below a known root", document("ws/p/models/a.sql", true), false,
                   [&](const Change& c) { return text(c)->kind == DocumentKind::Sql; }});
  cases.push_back({"an opened SQL file below no known root: its project",
                   document("ws/q/models/b.sql", true), true, [&](const Change& c) {
                     return text(c)->enclosing && text(c)->enclosing->root == tree / "ws/q";
                   }});
  cases.push_back({"the same file changed", document("ws/q/models/b.sql", false), false,
                   [&](const Change& c) { return !text(c)->enclosing; }});
  cases.push_back({"a Python file", document("ws/p/models/m.py", true), false,
                   [&](const Change& c) { return text(c)->kind == DocumentKind::Python; }});
  cases.push_back({"a seed: its sidecar", document("ws/p/seeds/orders.csv", false), true,
                   [&](const Change& c) { return text(c)->sidecar_exists == true; }});
  cases.push_back({"a sources file: its project", document("ws/p/sources.yml", false), true,
                   [&](const Change& c) { return text(c)->sources_project.has_value(); }});
  cases.push_back({"a watched sources file, read again",
                   host.prepare(tree / "ws/p/sources.yml", WatchedFileKind::SourcesFile), true,
                   [&](const Change& c) {
                     const auto* read = std::get_if<SourcesText>(&c);
                     return read && read->text == "sources: []\n" && read->project;
                   }});
  cases.push_back({"a watched sources file gone",
                   host.prepare(tree / "ws/q/sources.yml", WatchedFileKind::SourcesFile), true,
                   [](const Change& c) { return std::holds_alternative<SourcesFileGone>(c); }});
  cases.push_back({"a watched sidecar",
                   host.prepare(tree / "ws/p/seeds/orders.yml", WatchedFileKind::SeedSidecar),
                   true, [](const Change& c) {
                     const auto* seen = std::get_if<SidecarSeen>(&c);
                     return seen && seen->exists;
                   }});
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(static_cast<bool>(c.pending.read), c.reads);
    const Change change = c.reads ? c.pending.read() : std::move(*c.pending.ready);
    EXPECT_TRUE(c.holds(change));
  }
}

// The closed files a rename edited on disk come back from the look at its move as changes ready to
// apply, each with what its kind needs from the disk read beside its text, as for the editor's.
TEST(AnalysisHost, TheFilesARenameEditedComeBackPrepared) {
  test_support::TempTree tree;
  tree.file("ws/p/quilm.yml", "name: p\ntargets: {}\n");
  tree.file("ws/p/models/old.sql", "SELECT 1 AS id");
  AnalysisHost host;
  host.apply_change(WorkspaceLoaded{read_workspace({tree / "ws/p"})});
  fs::remove(tree / "ws/p/models/old.sql");
  tree.file("ws/p/models/new.sql", "SELECT 1 AS id");
  const fs::path sources = tree.file("ws/p/sources.yml", "sources: []\n");
  const fs::path seed = tree.file("ws/p/seeds/s.csv", "id\n1\n");
  tree.file("ws/p/seeds/s.yml", "columns: []\n");
  const fs::path reader = tree.file("ws/p/models/reader.sql", "SELECT id FROM quilm.models.new");
  const ModelFileMove move{tree / "ws/p/models/old.sql", tree / "ws/p/models/new.sql"};
  const Pending<std::vector<MoveSeen>> look =
      host.look_at_moves({MoveLook{move, {sources, seed, reader}}});
  ASSERT_TRUE(look.read);
  const std::vector<MoveSeen> seen = look.read();
  ASSERT_EQ(seen.size(), 1u);
  ASSERT_TRUE(seen[0].made);
  ASSERT_EQ(seen[0].edited.size(), 3u);
  const DocumentText& sources_text = seen[0].edited[0];
  EXPECT_EQ(sources_text.kind, DocumentKind::SourcesFile);
  ASSERT_TRUE(sources_text.sources_project);
  EXPECT_EQ(sources_text.sources_project->quilm_yml, "name: p\ntargets: {}\n");
  EXPECT_EQ(seen[0].edited[1].kind, DocumentKind::Other);
  EXPECT_EQ(seen[0].edited[1].sidecar_exists, true);
  EXPECT_EQ(seen[0].edited[2].kind, DocumentKind::Sql);
  EXPECT_EQ(seen[0].edited[2].text, "SELECT id FROM quilm.models.new");
}

// A seed is advised to pin its schema until a sidecar is seen beside it: by the watcher, or looked
// for when the CSV document is stored; the advice follows what the edge saw, never the disk.
TEST(AnalysisHost, ASeedsAdviceFollowsTheSidecarTheEdgeSaw) {
  WorkspaceView start;
  start.project_roots = {"/ws/p"};
  AnalysisHost host(std::move(start));
  host.apply_change(SourcesText{"/ws/p/sources.yml", "sources: []\n"});
  host.apply_change(DocumentText{"/ws/p/models/a.sql", "SELECT 1 AS id\n", true});
  const fs::path csv = "/ws/p/seeds/orders.csv";
  const fs::path sidecar = "/ws/p/seeds/orders.yml";
  struct Case {
    std::string what;
    Change change;
    bool republished;  // the change asks for the CSV document to be published again
    bool advised;
  };
  std::vector<Case> cases;
  cases.push_back({"opened without a sidecar",
                   DocumentText{csv, "id\n1\n", true, std::nullopt, false}, false, true});
  cases.push_back({"the watcher sees it created", SidecarSeen{sidecar, true}, true, false});
  cases.push_back({"seen again: nothing to publish", SidecarSeen{sidecar, true}, false, false});
  cases.push_back({"another project's file", SidecarSeen{"/ws/q/orders.yml", true}, false, false});
  cases.push_back({"the watcher sees it deleted", SidecarSeen{sidecar, false}, true, true});
  cases.push_back({"found when the CSV changes",
                   DocumentText{csv, "id\n2\n", false, std::nullopt, true}, false, false});
  cases.push_back({"a change with no look leaves it", DocumentText{csv, "id\n3\n", false},
                   false, false});
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ChangeOutcome outcome = host.apply_change(std::move(c.change));
    EXPECT_FALSE(outcome.refresh_all);
    EXPECT_EQ(outcome.republish, c.republished ? Paths{csv} : Paths{});
    const DocumentPublication published =
        host.handle(PositionEncoding::Utf16).snapshot().diagnostics(csv);
    ASSERT_EQ(published.diagnostics.size(), c.advised ? 1u : 0u);
    if (c.advised) {
      EXPECT_EQ(published.diagnostics[0].code, "missing-seed-sidecar");
    }
  }
}

// A sources text is stored with what the edge read for its project before the write (none of
// these paths exists on disk): a new project takes the configuration and files read for it, a
// known one the configuration and keeps its files.
TEST(AnalysisHost, ASourcesTextTakesItsProjectAsTheEdgeReadIt) {
  AnalysisHost host{WorkspaceView{}};
  const fs::path sources = "/ws/n/sources.yml";
  EXPECT_TRUE(host.sources_project_is_new(sources));
  core::ProjectFiles files;
  files.bytes.emplace("/ws/n/seeds/a.csv", "id\n1\n");
  host.apply_change(SourcesText{sources, "sources: []\n", SourcesProject{"name: n\n", files}});
  EXPECT_FALSE(host.sources_project_is_new(sources));
  host.apply_change(DocumentText{sources, "sources: {}\n", false, std::nullopt, std::nullopt,
                                 SourcesProject{"name: m\n", {}}});
  const db::Database& db = host.database();
  const std::optional<db::ProjectInput> project = db.find_project("/ws/n");
  ASSERT_TRUE(project);
  EXPECT_EQ(*db.sources_yaml(*project), "sources: {}\n");
  EXPECT_EQ(*db.quilm_yml_text(*project), "name: m\n");
  EXPECT_EQ(db.project_files(*project)->bytes, files.bytes);
  EXPECT_EQ(db.project_files(*project)->sources_file, sources);
}

// A change applied without what its project needs from the disk reads none of it: a known project
// keeps the configuration it has, a new one starts with none, whatever the disk holds.
TEST(AnalysisHost, AnUnpreparedSourcesChangeReadsNothingFromTheDisk) {
  test_support::TempTree tree;
  const fs::path known = tree.file("ws/n/sources.yml", "sources: []\n");
  tree.file("ws/n/quilm.yml", "name: disk\n");
  tree.file("ws/n/seeds/a.csv", "id\n1\n");
  const fs::path fresh = tree.file("ws/o/sources.yml", "sources: []\n");
  tree.file("ws/o/quilm.yml", "name: disk\n");
  tree.file("ws/o/seeds/a.csv", "id\n1\n");
  AnalysisHost host{WorkspaceView{}};
  host.apply_change(SourcesText{known, "sources: []\n", SourcesProject{"name: n\n", {}}});
  const std::vector<Change> changes = {SourcesText{known, "sources: {}\n"},
                                       DocumentText{known, "sources: []\n", true},
                                       SourcesText{fresh, "sources: {}\n"}};
  for (const Change& change : changes) host.apply_change(change);
  const db::Database& db = host.database();
  for (const auto& [root, yml] : {std::pair{tree / "ws/n", "name: n\n"}, {tree / "ws/o", ""}}) {
    SCOPED_TRACE(root.string());
    const std::optional<db::ProjectInput> project = db.find_project(root);
    ASSERT_TRUE(project);
    EXPECT_EQ(*db.quilm_yml_text(*project), yml);
    EXPECT_TRUE(db.project_files(*project)->bytes.empty());
  }
}

// A fix adding a source table edits the sources file the project records (stored with its text),
// never one looked for on disk (none of these paths exists), and none once the watcher saw it go.
TEST(AnalysisHost, SourcesFixesGoToTheFileTheProjectRecords) {
  WorkspaceView start;
  start.project_roots = {"/ws/p"};
  AnalysisHost host(std::move(start));
  const fs::path sources = "/ws/p/sources.yml";
  const fs::path model = "/ws/p/models/a.sql";
  const std::string yaml =
      "sources:\n  raw:\n    tables:\n      orders:\n        columns:\n          - name: id\n";
  host.apply_change(SourcesText{sources, yaml});
  host.apply_change(DocumentText{model, "SELECT id FROM quilm.sources.raw.customers\n", true});
  auto edited = [&] {
    std::vector<fs::path> files;
    const Analysis snapshot = host.handle(PositionEncoding::Utf16).snapshot();
    for (const EditorCodeAction& action : snapshot.code_actions(model, {{0, 30}, {0, 30}})) {
      if (action.title.rfind("Add table", 0) != 0) continue;
      for (const EditorFileOperation& operation : action.edit.operations)
        if (const auto* edits = std::get_if<EditorFileEdits>(&operation))
          files.push_back(edits->path);
    }
    return files;
  };
  EXPECT_EQ(edited(), Paths{sources});
  host.apply_change(SourcesFileGone{sources});
  EXPECT_EQ(edited(), Paths{});
  host.apply_change(SourcesText{sources, "# created again\n" + yaml});
  EXPECT_EQ(edited(), Paths{sources});
}

// A request on a host file's line is answered by its section, and the locations come back on the
// host's lines, characters counted in the editor's unit (the astral character is two UTF-16 units,
// one scalar value).
// The edge tells a write's cancellation and a chain too deep from every other failure by the
// door's word alone: anything else, an engine's broken invariant or a plain runtime error (of which
// the depth limit's is one kind), must reach the caller as the failure it is.
TEST(Analysis, InterruptionsAreToldApartFromOtherFailures) {
  const struct {
    const char* name;
    std::exception_ptr error;
    std::optional<Interruption> expected;
  } cases[] = {
      {"a write came first", std::make_exception_ptr(inc::Cancelled()), Interruption::Cancelled},
      {"a chain too deep", std::make_exception_ptr(inc::DepthLimitExceeded("deep")),
       Interruption::TooDeep},
      {"a runtime error", std::make_exception_ptr(std::runtime_error("deep")), std::nullopt},
      {"a cycle", std::make_exception_ptr(inc::CycleError("cycle")), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      std::rethrow_exception(c.error);
    } catch (const std::exception& error) {
      EXPECT_EQ(Analysis::interruption(error), c.expected);
    }
  }
}

TEST(Analysis, ASectionsLocationsComeBackOnItsHostInTheEditorsUnit) {
  WorkspaceView start;
  start.project_roots = {"/ws/p"};
  AnalysisHost host(std::move(start));
  host.apply_change(DocumentText{
      kHost,
      "--- name: a ---\n---\nSELECT 1 AS id\n--- name: b ---\n---\n"
      "WITH c AS (SELECT 1 AS x) SELECT '\xF0\x9F\x98\x80', x FROM c\n",
      true});
  struct Case {
    PositionEncoding encoding;
    std::uint32_t use;  // the character of the `c` after FROM, as the editor counts it
    std::vector<EditorRange> expected;
  };
  const std::vector<Case> cases = {
      {PositionEncoding::ScalarValue, 45, {{{5, 5}, {5, 6}}, {{5, 45}, {5, 46}}}},
      {PositionEncoding::Utf16, 46, {{{5, 5}, {5, 6}}, {{5, 46}, {5, 47}}}},
  };
  for (const Case& c : cases) {
    const Analysis analysis = host.handle(c.encoding).snapshot();
    std::vector<EditorRange> found;
    for (const EditorLocation& location : analysis.references(kHost, {5, c.use})) {
      EXPECT_EQ(location.path, kHost);
      found.push_back(location.range);
    }
    EXPECT_EQ(found, c.expected);
    const std::vector<EditorLocation> definition = analysis.definition(kHost, {5, c.use});
    ASSERT_EQ(definition.size(), 1u);
    EXPECT_EQ(definition[0].path, kHost);
    EXPECT_EQ(definition[0].range, (EditorRange{{5, 5}, {5, 25}}));  // the whole CTE
  }
}

// A place of a multi-model file belongs to the section whose body starts last at or before it,
// counted in bytes from that body's start; before the first body, to the host, which holds no text.
TEST(Analysis, APlaceOfAHostFileIsInTheSectionThatHoldsIt) {
  WorkspaceView start;
  start.project_roots = {"/ws/p"};
  AnalysisHost host(std::move(start));
  host.apply_change(DocumentText{kHost, kTwoSections, true});
  const fs::path a = kHost.string() + "::a";
  const fs::path b = kHost.string() + "::b";
  struct Case {
    EditorPosition position;
    fs::path path;
    std::size_t offset;
  };
  const std::vector<Case> cases = {
      {{0, 3}, kHost, 0}, {{2, 3}, a, 3},
      // The next section's header lines lie past the end of the section before.
      {{3, 2}, a, 17},    {{5, 0}, b, 0}, {{5, 7}, b, 7}, {{50, 0}, b, 15},
  };
  const Analysis analysis = host.handle(PositionEncoding::Utf16).snapshot();
  for (const Case& c : cases) {
    const RegisteredPlace place = analysis.registered_place(kHost, c.position);
    EXPECT_EQ(place.path, c.path) << c.position.line << ":" << c.position.character;
    EXPECT_EQ(place.offset, c.offset) << c.position.line << ":" << c.position.character;
  }
}

// A diagnostic's bytes count over its own text; each expansion frame's over the text of the file it
// names, which a frame on a file the database does not hold cannot be.
TEST(Analysis, DiagnosticFramesCountOverTheTextOfTheFileTheyName) {
  db::Database db;
  db.upsert_source_file("/p/f.sql", "-- \xF0\x9F\x98\x80\xF0\x9F\x98\x80 x", "/p");
  db.upsert_source_file("/p/doc.sql", "ab\xF0\x9F\x98\x80" "cd", "/p");
  auto frame = [](const char* file) {
    return typing::ExpansionFrame{"f", "p", "INT", fs::path(file),
                                  typing::DiagnosticRange(11, 12), {}};  // " " after the faces
  };
  std::vector<typing::Diagnostic> diagnostics = {typing::Diagnostic{
      "problem", typing::ExpansionFrames{{frame("/p/f.sql"), frame("/p/unknown.sql")}},
      typing::DiagnosticRange(1, 7), typing::Severity::Error,  // "b", the face and "c"
      typing::DiagnosticCode::None}};
  const Analysis analysis(db, std::make_shared<const WorkspaceView>(), PositionEncoding::Utf16);
  const std::vector<EditorDiagnostic> out =
      AnalysisTesting::editor_diagnostics(analysis, "/p/doc.sql", diagnostics);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].range, (EditorRange{{0, 1}, {0, 5}}));
  EXPECT_EQ(out[0].message, "problem\nin expansion of `f`, `p` was bound to INT\n"
                            "in expansion of `f`, `p` was bound to INT");
  EXPECT_EQ(out[0].severity, DiagnosticSeverity::Error);
  EXPECT_EQ(out[0].code, std::nullopt);
  // Outermost first: the frame on a file the database does not hold has no place.
  EXPECT_EQ(out[0].related,
            (std::vector<DiagnosticRelated>{
                {EditorLocation{"/p/f.sql", {{0, 7}, {0, 8}}},
                 "in expansion of `f`, `p` was bound to INT"}}));

  // A frame in a section of a multi-model file is shown on its host's lines.
  WorkspaceView start;
  start.project_roots = {"/ws/p"};
  AnalysisHost host(std::move(start));
  host.apply_change(DocumentText{kHost, kTwoSections, true});
  const typing::ExpansionFrame in_section{"f", "p", "INT", fs::path(kHost.string() + "::b"),
                                          typing::DiagnosticRange(7, 8), {}};
  std::vector<typing::Diagnostic> called = {
      typing::Diagnostic{"problem", typing::ExpansionFrames{{in_section}},
                         typing::DiagnosticRange(0, 1), typing::Severity::Error,
                         typing::DiagnosticCode::None}};
  const std::vector<EditorDiagnostic> placed = AnalysisTesting::editor_diagnostics(
      host.handle(PositionEncoding::Utf16).snapshot(), kHost.string() + "::a", called);
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(placed[0].range, (EditorRange{{2, 0}, {2, 1}}));
  EXPECT_EQ(placed[0].related,
            (std::vector<DiagnosticRelated>{{EditorLocation{kHost, {{5, 7}, {5, 8}}},
                                             "in expansion of `f`, `p` was bound to INT"}}));
}

// A host whose one project /ws/p has read its configuration.
AnalysisHost project_host() {
  WorkspaceView start;
  start.project_roots = {"/ws/p"};
  AnalysisHost host(std::move(start));
  host.apply_change(SourcesText{"/ws/p/sources.yml", "sources: []\n", SourcesProject{"name: p\n", {}}});
  return host;
}

// A document's stamp holds while no check of it runs again: an edit elsewhere leaves it, an edit
// upstream that changes its diagnostics does not; a stamp taken before never matches entries
// formed since, however the addresses fall.
TEST(Analysis, ADiagnosticsStampHoldsUntilTheDocumentsChecksRunAgain) {
  AnalysisHost host = project_host();
  const fs::path upstream = "/ws/p/models/a.sql";
  const fs::path reader = "/ws/p/models/b.sql";
  const fs::path other = "/ws/p/models/c.sql";
  host.apply_change(DocumentText{upstream, "SELECT 1 AS id", true});
  host.apply_change(DocumentText{reader, "SELECT a.id, a.nope FROM quilm.models.a AS a", true});
  host.apply_change(DocumentText{other, "SELECT 2 AS z", true});
  const struct {
    const char* name;
    DocumentText change;
    bool holds;
  } cases[] = {
      {"another model edited", {other, "SELECT 3 AS z", false}, true},
      {"the column it reads renamed upstream", {upstream, "SELECT 1 AS other", false}, false},
      {"the upstream text unchanged", {upstream, "SELECT 1 AS other", false}, true},
      {"the column back", {upstream, "SELECT 1 AS id", false}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DocumentPublication before;
    {
      const Analysis snapshot = host.handle(PositionEncoding::Utf16).snapshot();
      before = snapshot.diagnostics(reader);
      ASSERT_FALSE(before.diagnostics.empty());
    }
    host.apply_change(c.change);
    const Analysis snapshot = host.handle(PositionEncoding::Utf16).snapshot();
    EXPECT_EQ(snapshot.diagnostics_stamp(reader).same_as(before.stamp), c.holds);
    EXPECT_EQ(snapshot.diagnostics(reader).same_diagnostics(before), c.holds);
  }
}

// A model above a megabyte lets go of its old schemas when its text changes, before anything is
// computed again, and so do its readers' checks; checked again, they see each edit's columns.
TEST(Analysis, ALargeModelsOldSchemasGoWithItsEdit) {
  AnalysisHost host = project_host();
  const fs::path upstream = "/ws/p/models/a.sql";
  const fs::path reader = "/ws/p/models/b.sql";
  std::string columns;
  for (int i = 0; columns.size() <= (std::size_t{1} << 20); ++i)
    columns += ", 1 AS c" + std::to_string(i);
  auto large = [&](const char* first) { return "SELECT 1 AS " + std::string(first) + columns; };
  host.apply_change(DocumentText{upstream, large("id"), true});
  host.apply_change(DocumentText{reader, "SELECT a.id, a.nope FROM quilm.models.a AS a", true});
  std::weak_ptr<const db::ModelSchema> old_schema;
  {
    const Analysis snapshot = host.handle(PositionEncoding::Utf16).snapshot();
    EXPECT_TRUE(snapshot.diagnostics(upstream).diagnostics.empty());
    EXPECT_EQ(snapshot.diagnostics(reader).diagnostics.size(), 2u);  // nope: not found, no type
    old_schema = db::model_schema(host.database(), *host.database().find_source_file(upstream));
  }
  host.apply_change(DocumentText{upstream, large("id") + " ", false});
  EXPECT_TRUE(old_schema.expired());  // the reader's checks held its columns too

  const struct {
    const char* name;
    std::string text;
    std::size_t reader_diagnostics;  // two a column it does not find: not found, no type
  } cases[] = {
      {"the column it reads renamed", large("other"), 4},
      {"a space added: the same columns", large("other") + " ", 4},
      {"the column back", large("id"), 2},
      {"the missing one added", large("nope") + ", 2 AS id", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host.apply_change(DocumentText{upstream, c.text, false});
    EXPECT_EQ(host.handle(PositionEncoding::Utf16).snapshot().diagnostics(reader).diagnostics.size(),
              c.reader_diagnostics);
  }
}

}  // namespace
}  // namespace quilm::analysis
