// Path resolution over small projects on disk: the path references a file lists, the dotted path
// of a model file under each configuration, what a path's segments resolve to across seeds, source
// files, declared sources and model files of several projects, the model a name resolves to, and
// which edits make these answers run again.
#include "db/path_resolution.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/line_index.hpp"
#include "base/tests/temp_tree.hpp"
#include "core/config.hpp"
#include "db/file_queries.hpp"
#include "db/project_queries.hpp"
#include "db/tests/db_test_util.hpp"
#include "db/tests/project_on_disk.hpp"

using quilm::db::test_support::upsert_project_from_disk;

namespace quilm::db {
namespace {

using quilm::test_support::TempTree;
using test_support::Counted;
using Segments = std::vector<std::string>;

const char* const kTargets = "targets:\n  dev: {type: duckdb, schema: main}\n";

std::string config(const std::string& paths) { return "name: shop\n" + paths + kTargets; }

std::string joined(const Segments& segments) {
  std::string out;
  for (const std::string& s : segments) out += (out.empty() ? "" : ".") + s;
  return out;
}

// ---- model_path_refs ----

TEST(ModelPathRefs, ListsEachReferenceWithItsPositionAndFromPlacement) {
  struct Ref {
    std::string segments;  // joined with "."
    std::uint32_t line, start, end_line, end;
    bool in_from;
    bool in_call = false;
    bool operator==(const Ref&) const = default;
  };
  struct Case {
    std::string text;
    std::vector<Ref> refs;
  };
  const std::vector<Case> cases = {
      {"SELECT quilm.models.x.y + 1\nFROM quilm.models.a o\nJOIN quilm.sources.s.t ON 1 = 1\n"
       "WHERE quilm.models.w > 0",
       {{"models.x.y", 0, 7, 0, 23, false},
        {"models.a", 1, 5, 1, 19, true},
        {"sources.s.t", 2, 5, 2, 22, true},
        {"models.w", 3, 6, 3, 20, false}}},
      // Arguments of a function call are marked as the call's, in FROM or elsewhere.
      {"SELECT quilm.functions.f(quilm.models.x) FROM quilm.functions.g(quilm.models.y)",
       {{"models.x", 0, 25, 0, 39, false, true}, {"models.y", 0, 64, 0, 78, false, true}}},
      // However deep inside the call's arguments.
      {"SELECT quilm.functions.f(1 + coalesce(quilm.models.x, 0))",
       {{"models.x", 0, 38, 0, 52, false, true}}},
      // Document order across nesting: a subquery's reference between two of the outer query's.
      {"SELECT quilm.models.b, (SELECT 1 FROM quilm.models.a) FROM quilm.models.c",
       {{"models.b", 0, 7, 0, 21, false},
        {"models.a", 0, 38, 0, 52, true},
        {"models.c", 0, 59, 0, 73, true}}},
      // A subquery keeps the FROM placement of the clause it stands in.
      {"SELECT * FROM (SELECT * FROM quilm.models.y) s WHERE id IN (SELECT id FROM "
       "quilm.models.z)",
       {{"models.y", 0, 29, 0, 43, true}, {"models.z", 0, 75, 0, 89, true}}},
      // Each branch of a chain of set operations has its own placement.
      {"SELECT id FROM quilm.models.b UNION ALL SELECT quilm.models.c FROM t UNION ALL SELECT id "
       "FROM quilm.models.d",
       {{"models.b", 0, 15, 0, 29, true},
        {"models.c", 0, 47, 0, 61, false},
        {"models.d", 0, 94, 0, 108, true}}},
      // Characters are Unicode scalar values: é is two bytes, 😀 four; both count once.
      {"SELECT '\xC3\xA9\xF0\x9F\x98\x80', quilm.models.x", {{"models.x", 0, 13, 0, 27, false}}},
      // Offsets are those of the file's text, metadata block included.
      {"---\nname: m\n---\nSELECT * FROM quilm.seeds.countries",
       {{"seeds.countries", 3, 14, 3, 35, true}}},
      {"quilm.define f() AS (1)", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Database db;
    const SourceFile file = db.upsert_source_file("/p/models/m.sql", c.text, "/p");
    // Counted here in lines and scalar values, as an editor would see them.
    const LineIndex lines(c.text);
    std::vector<Ref> refs;
    for (const PathRefLocation& r : *model_path_refs(db, file)) {
      const LineColRange range = lines.range(r.start_offset, r.end_offset);
      refs.push_back({joined(r.segments), range.start.line, range.start.character, range.end.line,
                      range.end.character, r.in_from, r.in_call});
    }
    EXPECT_EQ(refs, c.refs);
  }
}

// ---- model_path_of: the dotted path of a model file ----

TEST(ModelPathOf, StripsTheFirstLeadingScanPathAndNamesTheModel) {
  struct Case {
    const char* name;
    std::optional<std::string> quilm_yml;  // none: no configuration file
    std::string path;                      // relative to the tree
    std::string text;
    std::optional<std::string> expected;  // joined segments; none: no candidate
  };
  const std::string model = "SELECT 1 AS id";
  const std::string no_model = "quilm.define f() AS (1)";
  const std::vector<Case> cases = {
      {"default scan path", config(""), "r/models/orders.sql", model, "orders"},
      {"subdirectory", config(""), "r/models/staging/stg.sql", model, "staging.stg"},
      {"not a model: the stem", config(""), "r/models/helpers.sql", no_model, "helpers"},
      {"namespace below the scan path", config("paths: [src]\n"), "r/src/models/orders.sql", model,
       "models.orders"},
      {"first match in list order", config("paths: [src/models, src]\n"), "r/src/models/orders.sql",
       model, "orders"},
      {"first match in list order, reversed", config("paths: [src, src/models]\n"),
       "r/src/models/orders.sql", model, "models.orders"},
      {"outside every scan path", config("paths: [src]\n"), "r/lib/x.sql", model, "lib.x"},
      {"directly in the root", config(""), "r/x.sql", model, "x"},
      {"no configuration: nothing stripped", std::nullopt, "r/models/orders.sql", model,
       "models.orders"},
      {"invalid configuration: nothing stripped", "paths: [models]\n", "r/models/orders.sql", model,
       "models.orders"},
      {"empty configuration: nothing stripped", "", "r/models/orders.sql", model, "models.orders"},
      {"section holding a model", config(""), "r/models/multi.sql::daily", model, "daily"},
      {"section holding none", config(""), "r/models/multi.sql::daily", no_model, "multi"},
      {"python file", config(""), "r/models/py_model.py", "", "py_model"},
      {"other extension", config(""), "r/models/notes.txt", model, std::nullopt},
      {"outside the root", config(""), "elsewhere/models/x.sql", model, std::nullopt},
      {"the scan path itself", config("paths: [models/x.sql]\n"), "r/models/x.sql", model,
       std::nullopt},
      {"stem not UTF-8", config(""), "r/models/\xff.sql", model, std::nullopt},
      {"directory not UTF-8, decoded leniently", config(""), "r/models/\xff/x.sql", model,
       "\xEF\xBF\xBD.x"},
      {"parent components are not segments", config(""), "r/models/sub/../x.sql", model, "sub.x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    if (c.quilm_yml) tree.file("r/quilm.yml", *c.quilm_yml);
    Database db;
    const ProjectInput project = upsert_project_from_disk(db, tree / "r", "");
    const SourceFile file = db.upsert_source_file(tree / c.path, c.text, tree / "r");
    db.set_workspace({file}, {project});
    const std::optional<Segments> segments = model_path_of(db, project, file);
    EXPECT_EQ(segments ? std::optional(joined(*segments)) : std::nullopt, c.expected);
    // Path resolution finds the file under exactly that path.
    if (segments) {
      const std::optional<ResolvedPath> resolved =
          resolve_quilm_path(db, *db.workspace(), {}, *segments);
      ASSERT_TRUE(resolved);
      EXPECT_EQ(resolved->file, file);
    }
  }
}

// The stored configuration text gives the scan paths that loading the configuration from disk
// gives, for every way the file can be present, absent or broken.
TEST(ProjectScanPaths, AgreeWithTheConfigurationOnDisk) {
  struct Case {
    const char* name;
    std::optional<std::string> quilm_yml;
    std::optional<std::string> quilm_yaml;
    std::optional<Segments> expected;
  };
  const std::vector<Case> cases = {
      {"no file", std::nullopt, std::nullopt, std::nullopt},
      {"empty file", "", std::nullopt, std::nullopt},
      {"only a comment", "# nothing yet\n", std::nullopt, std::nullopt},
      {"not a configuration", "paths: [src]\n", std::nullopt, std::nullopt},
      {"no paths key", config(""), std::nullopt, Segments{"models"}},
      {"two paths", config("paths: [src, lib]\n"), std::nullopt, Segments{"src", "lib"}},
      {"empty paths", config("paths: []\n"), std::nullopt, Segments{}},
      {"legacy key", config("model_paths: [old]\n"), std::nullopt, Segments{"models"}},
      {"quilm.yaml alone", std::nullopt, config("paths: [y]\n"), Segments{"y"}},
      {"both: quilm.yml", config("paths: [a]\n"), config("paths: [b]\n"), Segments{"a"}},
      {"not UTF-8", "name: \xff\n" + std::string(kTargets), std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    if (c.quilm_yml) tree.file("quilm.yml", *c.quilm_yml);
    if (c.quilm_yaml) tree.file("quilm.yaml", *c.quilm_yaml);
    ::testing::internal::CaptureStderr();
    auto loaded = core::load_project_config(tree.root());
    ::testing::internal::GetCapturedStderr();
    const std::optional<Segments> on_disk =
        loaded ? std::optional(std::move(loaded).value().paths) : std::nullopt;
    EXPECT_EQ(on_disk, c.expected);
    Database db;
    EXPECT_EQ(*project_scan_paths(db, upsert_project_from_disk(db, tree.root(), "")), c.expected);
  }
}

// ---- resolve_quilm_path ----

// Three projects, in workspace order:
// - p1 (paths [src]): a seed and a model of the same path, models, a function file, tests, a
//   multi-model file's sections, a declared source table, no source YAML file;
// - p2 (default paths): source YAML files (so its declared tables never resolve), seeds, a model;
// - p3 without configuration.
class ResolveQuilmPath : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.file("p1/quilm.yml", config("paths: [src]\n"));
    tree_.file("p1/src/seeds/countries.csv", "code\nfr\n");
    tree_.file("p2/quilm.yml", config(""));
    tree_.file("p2/models/sources/raw/events.yml", "columns:\n  - name: id\n");
    tree_.file("p2/models/models/orders.csv", "id\n1\n");
    tree_.file("p2/models/lone.csv", "id\n1\n");
    p1_ = upsert_project_from_disk(db_, tree_ / "p1", "sources:\n  shop:\n    tables:\n      orders:\n");
    p2_ = upsert_project_from_disk(db_, tree_ / "p2", "sources:\n  shop:\n    tables:\n      customers:\n");
    p3_ = upsert_project_from_disk(db_, tree_ / "p3", "");
    add("p1/src/seeds/countries.sql", "SELECT 1 AS code");
    add("p1/src/models/orders.sql", "SELECT 1 AS id");
    add("p1/src/models/orders.v2.sql", "SELECT 1 AS id");
    add("p1/src/functions/helpers.sql", "quilm.define f() AS (1)\nSELECT 1 AS x");
    add("p1/src/tests/single.sql", "---\nmaterialization: test\n---\nSELECT 1 AS x");
    add("p1/src/tests/not_test.sql", "---\nmaterialization: table\n---\nSELECT 1 AS x");
    add("p1/src/tests/all.sql",
        "--- name: a ---\nmaterialization: test\n---\nSELECT 1\n--- name: b ---\nmaterialization: "
        "test\n---\nSELECT 2\n");
    add("p1/src/tests/mixed.sql",
        "--- name: a ---\nmaterialization: test\n---\nSELECT 1\n--- name: b ---\n---\nSELECT 2\n");
    add("p1/src/tests/broken.sql", "---\nmaterialization: [\n---\nSELECT 1");
    add("p1/src/models/multi.sql::daily", "SELECT 1 AS d");
    add("p1/src/models/multi.sql::weekly", "quilm.define g() AS (1)");
    add("p1/src/models/notes.txt", "SELECT 1");
    add("p2/models/m2.sql", "SELECT 1 AS x");
    add("p3/models/m3.sql", "SELECT 1 AS x");
    db_.set_workspace(files_, {p1_, p2_, p3_});
    workspace_ = *db_.workspace();
  }

  SourceFile add(const std::string& path, const std::string& text) {
    const std::string project = path.substr(0, 2);
    files_.push_back(db_.upsert_source_file(tree_ / path, text, tree_ / project));
    return files_.back();
  }

  // "kind file" of the resolution, the file relative to the tree; "none" when nothing resolves.
  std::string resolve(const std::string& dotted, const std::filesystem::path& home = {}) {
    Segments segments;
    std::string rest = dotted;
    for (std::size_t dot; (dot = rest.find('.')) != std::string::npos; rest.erase(0, dot + 1)) {
      segments.push_back(rest.substr(0, dot));
    }
    if (!dotted.empty()) segments.push_back(rest);
    const std::optional<ResolvedPath> resolved = resolve_quilm_path(db_, workspace_, home, segments);
    if (!resolved) return "none";
    EXPECT_EQ(resolved->segments, segments);
    const char* kinds[] = {"model", "seed", "source", "functions", "test"};
    std::string out = kinds[static_cast<int>(resolved->kind)];
    if (resolved->file) {
      out += " " + db_.path(*resolved->file)->lexically_relative(tree_.root()).string();
    }
    return out;
  }

  TempTree tree_;
  Database db_;
  ProjectInput p1_ = ProjectInput::from_index(0), p2_ = p1_, p3_ = p1_;
  std::vector<SourceFile> files_;
  Workspace workspace_ = Workspace::from_index(0);
};

TEST_F(ResolveQuilmPath, FirstHitOfSeedSourceFileDeclaredSourceAndModelFileByProject) {
  struct Case {
    std::string path;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"", "none"},
      {"seeds.countries", "seed"},                          // beats the model file of the same path
      {"models.orders", "model p1/src/models/orders.sql"},  // p1's model beats p2's seed
      {"models.orders.v2", "none"},                         // the stem keeps its inner dot
      {"models.orders.v2.sql", "none"},
      {"lone", "seed"},
      {"functions.helpers", "functions p1/src/functions/helpers.sql"},
      {"tests.single", "test p1/src/tests/single.sql"},
      {"tests.not_test", "model p1/src/tests/not_test.sql"},
      {"tests.all", "test p1/src/tests/all.sql"},
      {"tests.mixed", "model p1/src/tests/mixed.sql"},
      {"tests.broken", "model p1/src/tests/broken.sql"},
      {"models.daily", "model p1/src/models/multi.sql::daily"},
      {"models.multi", "functions p1/src/models/multi.sql::weekly"},
      {"models.weekly", "none"},
      {"models.notes", "none"},
      // Declared tables resolve in a project without source YAML files only.
      {"sources.shop.orders", "source"},
      {"sources.x.shop.orders", "source"},
      {"sources.orders", "none"},
      {"sources.shop.customers", "none"},
      {"sources.raw.events", "source"},
      {"m2", "model p2/models/m2.sql"},
      {"models.m3", "model p3/models/m3.sql"},
      {"m3", "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(resolve(c.path), c.expected);
  }
}

// A reader's own project answers first; the others, in workspace order, only for what it lacks.
TEST_F(ResolveQuilmPath, TheReadersOwnProjectComesFirst) {
  struct Case {
    std::string home;
    std::string path;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"p1", "models.orders", "model p1/src/models/orders.sql"},
      {"p2", "models.orders", "seed"},  // p2's own seed, not p1's model
      {"p3", "models.orders", "model p1/src/models/orders.sql"},
      {"p2", "sources.shop.orders", "source"},  // p2 names no such table: p1's
      {"p1", "m2", "model p2/models/m2.sql"},  // p1 has no such model: the next project's
      {"p3", "models.m3", "model p3/models/m3.sql"},
      {"elsewhere", "models.orders", "model p1/src/models/orders.sql"},  // no project: in order
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.home + " " + c.path);
    EXPECT_EQ(resolve(c.path, tree_ / c.home), c.expected);
  }
}

// Whoever reads what a path names (the columns of a declared source, its type errors) reads it in
// the project that resolved the path.
TEST_F(ResolveQuilmPath, TheHitNamesTheProjectThatResolvedIt) {
  const std::vector<std::pair<std::string, ProjectInput>> cases = {
      {"sources.shop.orders", p1_},
      {"models.orders", p1_},
      {"sources.raw.events", p2_},
      {"lone", p2_},
      {"m2", p2_},
      {"models.m3", p3_},
  };
  for (const auto& [dotted, project] : cases) {
    SCOPED_TRACE(dotted);
    Segments segments;
    for (std::size_t start = 0, dot = 0; dot != std::string::npos; start = dot + 1) {
      dot = dotted.find('.', start);
      segments.push_back(dotted.substr(start, dot - start));
    }
    const std::optional<ResolvedPath> resolved = resolve_quilm_path(db_, workspace_, {}, segments);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->project, project);
  }
}

TEST_F(ResolveQuilmPath, AnEarlierFileOfTheSamePathWinsAndTheConfigurationIsReadOncePerText) {
  // A second orders model below p1, listed first.
  files_.insert(files_.begin(), db_.upsert_source_file(tree_ / "p1/src/models/orders.sql::orders",
                                                       "SELECT 2", tree_ / "p1"));
  db_.set_workspace(files_, {p1_, p2_, p3_});
  EXPECT_EQ(resolve("models.orders"), "model p1/src/models/orders.sql::orders");

  Counted<ProjectScanPaths>::runs = 0;
  for (int i = 0; i < 3; ++i) inc::fetch<Counted<ProjectScanPaths>>(db_, p1_);
  EXPECT_EQ(Counted<ProjectScanPaths>::runs, 1);

  // A change on disk counts once the project is upserted again.
  tree_.file("p1/quilm.yml", config("paths: [src/models]\n"));
  EXPECT_EQ(resolve("orders"), "none");
  upsert_project_from_disk(db_, tree_ / "p1", *db_.sources_yaml(p1_));
  EXPECT_EQ(resolve("orders"), "model p1/src/models/orders.sql::orders");
  EXPECT_EQ(resolve("models.orders"), "seed");  // p2's, now that p1 has no file of that path
}

TEST_F(ResolveQuilmPath, TextEditsNeverRebuildTheModelIndex) {
  const ModelPathIndexArgs key = db_.intern<ModelPathIndexArgs>(p1_, workspace_);
  Counted<ModelPathIndexQuery>::runs = 0;
  inc::fetch<Counted<ModelPathIndexQuery>>(db_, key);
  db_.upsert_source_file(tree_ / "p1/src/models/orders.sql", "SELECT 2 AS id", tree_ / "p1");
  db_.upsert_source_file(tree_ / "p1/src/models/multi.sql::daily", "quilm.define h() AS (1)",
                         tree_ / "p1");
  inc::fetch<Counted<ModelPathIndexQuery>>(db_, key);
  EXPECT_EQ(Counted<ModelPathIndexQuery>::runs, 1);
  // The section now holds no model: it is found under its stem, after the function file.
  EXPECT_EQ(resolve("models.daily"), "none");
  EXPECT_EQ(resolve("models.multi"), "functions p1/src/models/multi.sql::daily");
}

TEST(FindWorkspaceProject, ComparesRootsComponentByComponentInListOrder) {
  TempTree tree;
  Database db;
  const ProjectInput a = upsert_project_from_disk(db, tree / "a", "");
  const ProjectInput b = upsert_project_from_disk(db, tree / "b/", "");
  db.set_workspace({}, {a, b});
  const Workspace workspace = *db.workspace();
  EXPECT_EQ(find_workspace_project(db, workspace, tree / "a/"), a);
  EXPECT_EQ(find_workspace_project(db, workspace, tree / "b"), b);
  EXPECT_EQ(find_workspace_project(db, workspace, tree.root() / "." / "b"), b);
  EXPECT_EQ(find_workspace_project(db, workspace, tree / "c"), std::nullopt);
  EXPECT_EQ(find_workspace_project(db, workspace, tree.root()), std::nullopt);
}

// ---- resolve_ref ----

TEST(ResolveRef, FirstModelOfTheNameInListOrder) {
  Database db;
  const SourceFile helpers =
      db.upsert_source_file("/p/a/orders.sql", "quilm.define f() AS (1)", "/p");
  const SourceFile first = db.upsert_source_file("/p/b/orders.sql", "SELECT 1", "/p");
  const SourceFile second = db.upsert_source_file("/p/c/orders.sql", "SELECT 2", "/p");
  const SourceFile section = db.upsert_source_file("/p/multi.sql::daily", "SELECT 3", "/p");
  const SourceFile other = db.upsert_source_file("/p/other.sql", "SELECT 4", "/p");
  db.set_workspace({helpers, first, second, section, other}, {});
  const Workspace workspace = *db.workspace();
  EXPECT_EQ(resolve_ref(db, workspace, "orders"), first);
  EXPECT_EQ(resolve_ref(db, workspace, "daily"), section);
  EXPECT_EQ(resolve_ref(db, workspace, "multi"), std::nullopt);
  EXPECT_EQ(resolve_ref(db, workspace, "Orders"), std::nullopt);
  EXPECT_EQ(resolve_ref(db, workspace, "missing"), std::nullopt);

  // Only the files that could bear the name, up to the match, are read.
  const ResolveRefArgs key = db.intern<ResolveRefArgs>(workspace, std::string("orders"));
  Counted<ResolveRef>::runs = 0;
  inc::fetch<Counted<ResolveRef>>(db, key);
  db.upsert_source_file("/p/c/orders.sql", "quilm.define g() AS (2)", "/p");
  db.upsert_source_file("/p/other.sql", "quilm.define h() AS (2)", "/p");
  EXPECT_EQ(*inc::fetch<Counted<ResolveRef>>(db, key), first);
  EXPECT_EQ(Counted<ResolveRef>::runs, 1);
  // An earlier file that becomes a model of the name takes over.
  db.upsert_source_file("/p/a/orders.sql", "SELECT 0", "/p");
  EXPECT_EQ(*inc::fetch<Counted<ResolveRef>>(db, key), helpers);
  EXPECT_EQ(Counted<ResolveRef>::runs, 2);
}

}  // namespace
}  // namespace quilm::db
