// Python model files in the workspace: their models at load, one project's cache per project, and
// the replacement of a file's virtual models after it ran again.
#include "analysis/analysis_host.hpp"
#include "analysis/python_sync.hpp"

#include "analysis/tests/load_folders.hpp"
#include "analysis/workspace_load.hpp"
#include "base/tests/temp_tree.hpp"
#include "core/file_io.hpp"
#include "python/tests/python_test_util.hpp"
#include "db/tests/project_on_disk.hpp"
#include "features/tests/feature_test_util.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

using quilm::db::test_support::upsert_project_from_disk;
using quilm::features::test_support::python_origins;

namespace quilm::analysis {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;
using test_support::TempTree;

// Expands to a bare if statement that skips the test with the shared message when python3 cannot
// be found, so it goes first in each test that runs Python models.
#define SKIP_WITHOUT_PYTHON() \
  if (!python::test_support::python3_available()) GTEST_SKIP() << python::test_support::kNoPython

// Builds one decorated function whose name is the model's name and which returns the SQL in single
// quotes, so the SQL must hold none; model_file("orders", "SELECT 2") yields "@model\ndef
// orders():\n    return 'SELECT 2'\n".
std::string model_file(const std::string& name, const std::string& sql) {
  return "@model\ndef " + name + "():\n    return '" + sql + "'\n";
}

// Extensions match exactly and by case: ".PY" and ".SQL" fall to Other, and "/p/models/.py" is
// Other too, because a file name that is only ".py" has no extension to std::filesystem.
TEST(WatchedFileKind, ByExactExtensionOrSourcesFileName) {
  EXPECT_EQ(AnalysisHost::watched_file_kind("/p/models/gen.py"), WatchedFileKind::Python);
  EXPECT_EQ(AnalysisHost::watched_file_kind("/p/models/gen.PY"), WatchedFileKind::Other);
  EXPECT_EQ(AnalysisHost::watched_file_kind("/p/models/.py"), WatchedFileKind::Other);
  EXPECT_EQ(AnalysisHost::watched_file_kind("/p/sources.yml"), WatchedFileKind::SourcesFile);
  EXPECT_EQ(AnalysisHost::watched_file_kind("/p/sources.yaml"), WatchedFileKind::SourcesFile);
  EXPECT_EQ(AnalysisHost::watched_file_kind("/p/models/a.sql"), WatchedFileKind::Sql);
  EXPECT_EQ(AnalysisHost::watched_file_kind("/p/models/a.SQL"), WatchedFileKind::Other);
  EXPECT_EQ(AnalysisHost::watched_file_kind("/p/seeds/orders.yml"), WatchedFileKind::SeedSidecar);
  // A ".yaml" file is no sidecar.
  EXPECT_EQ(AnalysisHost::watched_file_kind("/p/seeds/orders.yaml"), WatchedFileKind::SeedFile);
  EXPECT_EQ(AnalysisHost::watched_file_kind("/p/seeds/orders.csv"), WatchedFileKind::SeedFile);
  // The project configuration is recognised under both the .yml and the .yaml spelling, like the
  // sources file above.
  EXPECT_EQ(AnalysisHost::watched_file_kind("/p/quilm.yml"), WatchedFileKind::ProjectConfig);
  EXPECT_EQ(AnalysisHost::watched_file_kind("/p/quilm.yaml"), WatchedFileKind::ProjectConfig);
  EXPECT_EQ(AnalysisHost::watched_file_kind("/p/notes.txt"), WatchedFileKind::Other);
}

TEST(ReplacePythonModels, TheFilesOldModelsLeaveAndItsNewOnesAreAppended) {
  db::Database db;
  upsert_project_from_disk(db, "/p", "");
  db.upsert_source_file("/p/models/x.sql", "SELECT 1", "/p");
  db.upsert_source_file("/p/models/a.sql", "SELECT 'a'", "/p");
  db.upsert_source_file("/p/models/b.sql", "SELECT 'b'", "/p");
  db.upsert_source_file("/p/models/o.sql", "SELECT 'o'", "/p");
  const fs::path gen = "/p/models/gen.py";
  PythonOrigins origins = python_origins({{"/p/models/a.sql", gen, 1},
                                          {"/p/models/b.sql", gen, 4},
                                          {"/p/models/o.sql", "/p/models/other.py", 0}});
  KnownFiles known(
      Paths{"/p/models/x.sql", "/p/models/a.sql", "/p/models/b.sql", "/p/models/o.sql"});
  // The lookup compares paths by component, so the doubled slash still finds both of gen's models.
  EXPECT_EQ(virtual_models_of_python_file(origins, "/p/models//gen.py").size(), 2u);

  python::PythonModelsResult result;
  result.models = {{"b", "SELECT 'b'", gen, 7}, {"c", "SELECT 'c'", gen, 9}};
  // Run under another root: a record whose text is unchanged is not written, so it keeps its root.
  replace_python_models(db, origins, known, {"/p"}, gen, "/elsewhere", result);

  // a and b leave the middle of the list and the run's models are appended in run order, so b
  // moves behind o although it survived.
  EXPECT_EQ(known.copies(),
            (Paths{"/p/models/x.sql", "/p/models/o.sql", "/p/models/b.sql", "/p/models/c.sql"}));
  // Only gen's entries change; o's origin from the other file is kept as it was.
  EXPECT_EQ(origins, python_origins({{"/p/models/b.sql", gen, 7},
                                     {"/p/models/c.sql", gen, 9},
                                     {"/p/models/o.sql", "/p/models/other.py", 0}}));
  // The run's models are keyed by their records' path objects and share one of their file's path.
  std::vector<SharedPath> gen_files;
  for (const auto& [path, origin] : origins) {
    if (origin.python_file() != gen) continue;
    // The key must be the very path object the database record holds, not an equal copy.
    EXPECT_EQ(path, db.shared_file_path(*path)) << *path;
    // The known-file list holds that same object as well, so one path is shared by the record, the
    // origin and the list.
    EXPECT_TRUE(std::count(known.shared_paths().begin(), known.shared_paths().end(), path))
        << *path;
    gen_files.push_back(origin.shared_file);
  }
  // b and c are gen's only models, and both origins share a single path object for gen itself.
  ASSERT_EQ(gen_files.size(), 2u);
  EXPECT_EQ(gen_files[0], gen_files[1]);
  EXPECT_EQ(*db.project_root(*db.find_source_file("/p/models/b.sql")), "/p");
  // c is new, so it is written and takes the root of this run.
  const std::optional<db::SourceFile> c = db.find_source_file("/p/models/c.sql");
  ASSERT_TRUE(c);
  EXPECT_EQ(*db.text(*c), "SELECT 'c'");
  EXPECT_EQ(*db.project_root(*c), "/elsewhere");
  // The workspace follows the known files; the records of vanished models are released.
  std::vector<db::SourceFile> expected;
  // The expected workspace follows known.paths() in its order, one record per path.
  for (const fs::path& path : known.paths()) expected.push_back(*db.find_source_file(path));
  EXPECT_EQ(*db.files(*db.workspace()), expected);
  EXPECT_FALSE(db.find_source_file("/p/models/a.sql"));
  EXPECT_EQ(db.stats().inputs, 6u);  // x, o, b, c, the project and the workspace

  // A run without models (no decorator left) removes them all.
  replace_python_models(db, origins, known, {"/p"}, gen, "/p", {});
  // An empty result removes b and c too, and o's origin is all that is left.
  EXPECT_EQ(known.copies(), (Paths{"/p/models/x.sql", "/p/models/o.sql"}));
  EXPECT_FALSE(db.find_source_file("/p/models/c.sql"));
  EXPECT_EQ(origins.size(), 1u);
  // Of these three results only the one with no models and an error for gen keeps the last good
  // models; an empty run without errors, or one that still gave models, does not.
  EXPECT_FALSE(keeps_last_good_models({}));
  EXPECT_TRUE(keeps_last_good_models({{}, {{gen, "failed", std::nullopt}}}));
  EXPECT_FALSE(keeps_last_good_models({result.models, {{gen, "failed", std::nullopt}}}));
}

TEST(WorkspaceLoadPython, ModelsRegisteredFailuresReportedOneCachePerProject) {
  SKIP_WITHOUT_PYTHON();
  TempTree w;
  python::test_support::FakeRunnerEnv python(w / "runs.log");
  // Project one also holds a plain SQL model beside the Python one, so the known files mix both
  // kinds.
  w.file("one/quilm.yml", "name: one\nmodels:\n  stg:\n    tags: [daily]\n");
  w.file("one/models/stg.sql", "SELECT 1 AS id");
  const fs::path gen = w.file("one/models/marts/gen.py", model_file("orders", "SELECT 2"));
  w.file("two/quilm.yml", "name: two\n");
  const fs::path broken = w.file("two/models/broken.py", "@model\ndef a():\n    return 1 / 0\n");

  db::Database db;
  const LoadedWorkspace load = load_folders(db, {w / "one", w / "two"});

  const fs::path orders = w / "one/models/marts/orders.sql";
  // The generated model takes the function's name and sits in the Python file's own folder, after
  // the plain model.
  EXPECT_EQ(load.known_files.copies(), (Paths{w / "one/models/stg.sql", orders}));
  EXPECT_EQ(*db.text(*db.find_source_file(orders)), "SELECT 2");
  EXPECT_EQ(load.python_origins, python_origins({{orders, gen, 0}}));
  // The model is keyed by the path object its record and the known files hold.
  EXPECT_EQ(load.python_origins.begin()->first, db.shared_file_path(orders));
  EXPECT_EQ(load.known_files.shared_paths().back(), db.shared_file_path(orders));
  ASSERT_EQ(load.python_errors.size(), 1u);
  // Errors are keyed by the failing Python file, and that file gives no model.
  const std::vector<python::PythonModelError>& errors = load.python_errors.at(broken);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].line, 3u);
  ASSERT_EQ(load.report.file_warnings.size(), 1u);
  EXPECT_THAT(load.report.file_warnings[0],
              testing::StartsWith("Python model error in " + broken.string() +
                                  ": Python model execution failed: Traceback"));

  // Each project's cache holds its own files only, in memory and on disk.
  ASSERT_EQ(load.python_caches.size(), 2u);
  EXPECT_EQ(load.python_caches.at(w / "one").entries.size(), 1u);
  EXPECT_TRUE(load.python_caches.at(w / "one").entries.contains(gen));
  // Project two's cache is empty because its only file failed, yet it is still saved to disk with
  // an empty entries object.
  EXPECT_EQ(load.python_caches.at(w / "two"), python::PythonModelCache{});
  EXPECT_EQ(python::load_python_cache(w / "one"), load.python_caches.at(w / "one"));
  EXPECT_EQ(core::read_file_utf8(w / "two/.quilm/python_cache.json").value(),
            "{\n  \"entries\": {}\n}");
}

// The Python models of different projects run side by side under one limit: each of these two
// waits for the other to start, so run one project after the other, the first would time out.
// A model's context lists the models registered before its scan path was read, sections by their
// own names: not those of a scan path read after it.
TEST(WorkspaceLoadPython, TheContextListsTheModelsReadBeforeTheScanPath) {
  SKIP_WITHOUT_PYTHON();
  TempTree w;
  python::test_support::FakeRunnerEnv python(w / "runs.log");
  // The scan paths are read in this order, so models under "later" come after the Python file
  // under "models".
  w.file("p/quilm.yml", "name: p\ntargets: {}\npaths: [models, later]\n");
  w.file("p/models/a.sql", "SELECT 1 AS id");
  w.file("p/models/multi.sql",
         "--- name: first ---\n---\nSELECT 1 AS id\n--- name: second ---\n---\nSELECT 2 AS id\n");
  w.file("p/later/z.sql", "SELECT 3 AS id");
  // The model's SQL is a comment that lists the sorted names of the models its context was given.
  w.file("p/models/gen.py",
         "@model\ndef seen(context):\n"
         "    return '-- ' + ' '.join(sorted(m['name'] for m in context['models']))\n");

  db::Database db;
  const LoadedWorkspace load = load_folders(db, {w / "p"});

  ASSERT_EQ(load.python_origins.size(), 1u);
  // The virtual path is taken from the origins, since its name comes from the Python function.
  const fs::path seen = *load.python_origins.begin()->first;
  // z.sql is missing from the list because its scan path is read after gen.py's, while the
  // multi-model file gives its two sections by their names.
  EXPECT_EQ(*db.text(*db.find_source_file(seen)), "-- a first second");
  EXPECT_TRUE(load.known_files.contains(seen));
  EXPECT_TRUE(load.known_files.contains(w / "p/later/z.sql"));
}

TEST(WorkspaceLoadPython, ModelsOfDifferentProjectsRunSideBySide) {
  SKIP_WITHOUT_PYTHON();
  TempTree w;
  python::test_support::FakeRunnerEnv python(w / "runs.log");
  // A long timeout keeps slow machines from failing while each model waits for the other.
  python.env().set("QUILM_PYTHON_TIMEOUT_MS", "120000");
  // Each file first creates its own marker and then polls every 10 ms for the other's marker
  // before it defines its model.
  const auto waiting_for = [&](const std::string& name, const std::string& other) {
    return "import os, time\n"
           "open('" + (w / (name + ".started")).string() + "', 'w').close()\n"
           "while not os.path.exists('" + (w / (other + ".started")).string() + "'):\n"
           "    time.sleep(0.01)\n" +
           model_file(name, "SELECT 1");
  };
  w.file("one/quilm.yml", "name: one\n");
  w.file("one/models/a.py", waiting_for("a", "b"));
  w.file("two/quilm.yml", "name: two\n");
  w.file("two/models/b.py", waiting_for("b", "a"));

  db::Database db;
  const LoadedWorkspace load = load_folders(db, {w / "one", w / "two"});
  // No warning means neither run timed out, so both ran at the same time.
  EXPECT_EQ(load.report.file_warnings, std::vector<std::string>{});
  EXPECT_EQ(load.known_files.copies(), (Paths{w / "one/models/a.sql", w / "two/models/b.sql"}));
}

TEST(RunChangedPythonFile, UsesAndSavesTheFilesOwnProjectsCache) {
  SKIP_WITHOUT_PYTHON();
  TempTree w;
  python::test_support::FakeRunnerEnv python(w / "runs.log");
  const fs::path a_file = w.file("a/models/gen.py", model_file("a", "SELECT 1"));
  const fs::path b_file = w.file("b/models/gen.py", model_file("b", "SELECT 2"));
  const std::string context = R"({"models":[]})";

  PythonCaches caches;
  // Filling a's cache first gives the caches map an entry that b's run must leave alone.
  python::run_python_models(w / "a/models", w / "a", caches[w / "a"], context);
  const python::PythonModelsResult result =
      run_changed_python_file(caches, b_file, w / "b", context, {});
  EXPECT_EQ(result.models, (std::vector<python::PythonSqlModel>{{"b", "SELECT 2", b_file, 0}}));
  EXPECT_EQ(caches.size(), 2u);
  const python::PythonModelCache on_disk = python::load_python_cache(w / "b");
  // Only b's own file is saved to b's cache on disk, and a's cache on disk gains nothing from b's
  // run.
  EXPECT_TRUE(on_disk.entries.contains(b_file));
  EXPECT_FALSE(on_disk.entries.contains(a_file));
  EXPECT_FALSE(python::load_python_cache(w / "a").entries.contains(b_file));
}

}  // namespace
}  // namespace quilm::analysis
