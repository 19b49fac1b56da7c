// Python model files of a scan directory or a single file: which are run and which are taken from
// the cache, what is saved, and how every reason for nothing is reported.
#include "python/python_models.hpp"

#include "base/tests/temp_tree.hpp"
#include "core/file_io.hpp"
#include "python/discovery.hpp"
#include "python/tests/python_test_util.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <map>

namespace quilm::python {
namespace {

namespace fs = std::filesystem;
using quilm::test_support::ScopedEnv;
using quilm::test_support::TempTree;
using test_support::FakeRunnerEnv;

// The context passed to every run. Its sha256 is part of each cache entry, so a different context
// string makes cached files run again, as the end of the first test shows.
const std::string kContext = R"({"models":[]})";

// Builds a decorated model file whose one function returns `sql` inside single quotes, so `sql`
// must not itself contain a single quote.
std::string model_file(const std::string& name, const std::string& sql) {
  return "\n@model\ndef " + name + "():\n    return '" + sql + "'\n";
}

// Results come in directory listing order, so the models are sorted by name before being compared
// with a fixed list.
std::vector<PythonSqlModel> sorted(std::vector<PythonSqlModel> models) {
  std::sort(models.begin(), models.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  return models;
}

// Tests that need a real interpreter are skipped, not failed, when `python3` cannot be probed.
#define SKIP_WITHOUT_PYTHON() \
  if (!test_support::python3_available()) GTEST_SKIP() << test_support::kNoPython

// plain.py has no decorator and UPPER.PY lacks the lower-case `.py` suffix, so neither runs nor
// yields a model. Only fresh.py reaches the interpreter.
TEST(RunPythonModels, RunsOnlyDecoratedFilesTheCacheCannotAnswer) {
  SKIP_WITHOUT_PYTHON();
  TempTree project;
  FakeRunnerEnv python(project / "runs.log");
  project.file("models/plain.py", "def helper():\n    return 1\n");
  const std::string cached_text = model_file("from_cache", "SELECT 0");
  const fs::path cached = project.file("models/cached.py", cached_text);
  const fs::path fresh = project.file("models/sub/fresh.py", model_file("fresh", "SELECT 1"));
  project.file("models/UPPER.PY", model_file("upper", "SELECT 2"));

  PythonModelCache cache;
  // The cached SQL and line (9) differ from what the file would produce, so seeing them in the
  // result proves the cache answered instead of a run.
  python_cache_insert(cache, cached, sha256_hex(cached_text), sha256_hex(kContext),
                      {{"from_cache", "SELECT 'kept'", 9}});
  const PythonModelsResult result =
      run_python_models(project / "models", project.root(), cache, kContext);
  EXPECT_EQ(python.runs(), std::vector<std::string>{fresh.string()});
  EXPECT_EQ(result.errors, std::vector<PythonModelError>{});
  EXPECT_EQ(sorted(result.models), (std::vector<PythonSqlModel>{
                                       {"fresh", "SELECT 1", fresh, 1},
                                       {"from_cache", "SELECT 'kept'", cached, 9},
                                   }));
  // A fresh success is stored under the file's path and saved to disk, and the saved copy loads
  // back equal to the in-memory cache.
  ASSERT_TRUE(cache.entries.contains(fresh));
  EXPECT_EQ(cache.entries.at(fresh).models, (std::vector<CachedModel>{{"fresh", "SELECT 1", 1}}));
  EXPECT_EQ(load_python_cache(project.root()), cache);

  // Everything cached: no run, but the file is written again.
  fs::remove(python_cache_file(project.root()));
  // Both decorated files now hit the cache, so the run count stays at 1.
  run_python_models(project / "models", project.root(), cache, kContext);
  EXPECT_EQ(python.runs().size(), 1u);
  EXPECT_EQ(load_python_cache(project.root()), cache);

  // Another context (a tag, a known file) makes every file run again.
  run_python_models(project / "models", project.root(), cache, R"({"models":[{"name":"x"}]})");
  // Both decorated files miss under the new context hash: 1 earlier run + 2 = 3.
  EXPECT_EQ(python.runs().size(), 3u);
}

TEST(RunPythonModels, AFailureKeepsTheFilesOlderEntry) {
  SKIP_WITHOUT_PYTHON();
  TempTree project;
  FakeRunnerEnv python(project / "runs.log");
  const std::string good = model_file("orders", "SELECT 1");
  const fs::path file = project.file("models/gen.py", good);
  PythonModelCache cache;
  run_python_models(project / "models", project.root(), cache, kContext);
  const PythonModelCache after_success = cache;

  project.file("models/gen.py", "@model\ndef orders():\n    return 1 / 0\n");
  PythonModelsResult failed =
      run_python_models(project / "models", project.root(), cache, kContext);
  EXPECT_EQ(failed.models, std::vector<PythonSqlModel>{});
  ASSERT_EQ(failed.errors.size(), 1u);
  EXPECT_EQ(failed.errors[0].path, file);
  EXPECT_EQ(failed.errors[0].line, 3u);
  // The failed run neither replaced nor removed the entry stored after the first success.
  EXPECT_EQ(cache, after_success);

  // Back to the old text: answered from the entry that stayed.
  project.file("models/gen.py", good);
  PythonModelsResult again = run_python_models(project / "models", project.root(), cache, kContext);
  EXPECT_EQ(again.models, (std::vector<PythonSqlModel>{{"orders", "SELECT 1", file, 1}}));
  // Two runs in all, the first success and the failure; the restored text matched the kept entry.
  EXPECT_EQ(python.runs().size(), 2u);
}

TEST(RunPythonModels, NamesThatCannotNameAFileAreErrorsAndTheRunIsNotKept) {
  SKIP_WITHOUT_PYTHON();
  TempTree project;
  FakeRunnerEnv python(project / "runs.log");
  const fs::path file = project.file("models/gen.py",
                                     "@model(name='../escape')\ndef a():\n    return 'SELECT 1'\n"
                                     "@model(name='..')\ndef b():\n    return 'SELECT 2'\n"
                                     "@model(name='nul\\0')\ndef c():\n    return 'SELECT 3'\n"
                                     "@model(name='renamed')\ndef d():\n    return 'SELECT 4'\n");
  PythonModelCache cache;
  // Two passes show a run with bad names is never cached: each pass runs the file again, so the
  // count equals the pass number.
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    const PythonModelsResult result =
        run_python_models(project / "models", project.root(), cache, kContext);
    // A name no decorated function has gets line 0.
    EXPECT_EQ(result.models, (std::vector<PythonSqlModel>{{"renamed", "SELECT 4", file, 0}}));
    ASSERT_EQ(result.errors.size(), 3u);
    // Errors follow definition order, so the first is the `../escape` model.
    EXPECT_THAT(result.errors[0].message,
                testing::StartsWith("Invalid Python model name \"../escape\": "));
    EXPECT_EQ(cache, PythonModelCache{});
    EXPECT_EQ(python.runs().size(), static_cast<std::size_t>(run));
  }
}

// A model file that notes its process id in `pids` beside it and then never ends.
std::string never_ending_model(const std::string& name) {
  // The sleep sits at module level before the decorator, so the function is never reached. Append
  // mode lets several such files share one `pids` file.
  return "import os, time\n"
         "with open(os.path.join(os.path.dirname(__file__), 'pids'), 'a') as out:\n"
         "    out.write(str(os.getpid()) + '\\n')\n"
         "time.sleep(600)\n"
         "@model\ndef " + name + "():\n    return 'SELECT 0'\n";
}

// A model file that ends only once the model file `other` has started too.
std::string rendezvous_model(const std::string& name, const std::string& other) {
  // The marker is `<name>.started` beside the model. The loop polls every 10 ms with no limit of
  // its own, so a partner that never starts keeps it waiting.
  return "import os, time\n"
         "here = os.path.dirname(__file__)\n"
         "open(os.path.join(here, '" + name + ".started'), 'w').close()\n"
         "while not os.path.exists(os.path.join(here, '" + other + ".started')):\n"
         "    time.sleep(0.01)\n"
         "@model\ndef " + name + "():\n    return 'SELECT 1'\n";
}

TEST(RunPythonModels, FilesRunSideBySideAndTheResultKeepsFileOrder) {
  SKIP_WITHOUT_PYTHON();
  // With QUILM_PYTHON_TIMEOUT_MS set to 1000, the message reports "1 s".
  const std::string timed_out = "Python model execution timed out after 1 s";
  struct File {
    std::string name;
    std::string text;
    std::string outcome;  // the model's name, or how its error starts
  };
  struct Case {
    std::string name;
    // Unset leaves the variable cleared by FakeRunnerEnv.
    std::optional<std::string> timeout_ms;
    std::vector<File> files;
  };
  const std::vector<Case> cases = {
      // Each waits for the other: run one after the other, the first never sees the second.
      {"two that wait for each other",
       std::nullopt,
       {{"a.py", rendezvous_model("a", "b"), "a"}, {"b.py", rendezvous_model("b", "a"), "b"}}},
      {"several that never end",
       "1000",
       {{"w.py", never_ending_model("w"), timed_out},
        {"x.py", never_ending_model("x"), timed_out},
        {"y.py", never_ending_model("y"), timed_out},
        {"z.py", never_ending_model("z"), timed_out}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree project;
    FakeRunnerEnv python(project / "runs.log");
    if (c.timeout_ms) python.env().set("QUILM_PYTHON_TIMEOUT_MS", *c.timeout_ms);
    // Keyed by the created path so the directory walk below can match entries back to their
    // expected outcome.
    std::map<fs::path, std::string> outcomes;
    for (const File& file : c.files)
      outcomes[project.file("models/" + file.name, file.text)] = file.outcome;
    PythonModelCache cache;
    const PythonModelsResult result =
        run_python_models(project / "models", project.root(), cache, kContext);

    // Models and errors in the order the directory lists its files.
    std::vector<std::string> expected_models;
    std::vector<std::string> expected_errors;
    for (const fs::directory_entry& entry : fs::directory_iterator(project / "models")) {
      auto outcome = outcomes.find(entry.path());
      // Entries without an outcome, such as `pids` or the `.started` markers, are skipped.
      if (outcome == outcomes.end()) continue;
      (outcome->second.starts_with("Python") ? expected_errors : expected_models)
          .push_back(entry.path().string() + ": " + outcome->second);
    }
    std::vector<std::string> models;
    for (const PythonSqlModel& model : result.models)
      models.push_back(model.python_file.string() + ": " + model.name);
    std::vector<std::string> errors;
    for (const PythonModelError& error : result.errors)
      errors.push_back(error.path.string() + ": " + error.message.substr(0, timed_out.size()));
    EXPECT_EQ(models, expected_models);
    EXPECT_EQ(errors, expected_errors);
    // A run stopped by the timeout may be stopped before the interpreter got as far as noting it
    // (the interpreter can start slowly on a busy machine); one that ended was always noted.
    if (c.timeout_ms)
      EXPECT_LE(python.runs().size(), c.files.size());
    else
      EXPECT_EQ(python.runs().size(), c.files.size());
    EXPECT_EQ(load_python_cache(project.root()), cache);

    // Every child ended and was reaped: none is left to wait for, and no noted process lives.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    std::ifstream pids(project / "models/pids");
    // Signal 0 only checks that the process exists. A non-zero result means the noted interpreter
    // is gone.
    for (pid_t pid = 0; pids >> pid;) EXPECT_NE(::kill(pid, 0), 0) << pid;
  }
}

// Without a real interpreter the directory entry point reports nothing at all. Contrast
// run_python_model_file below, which turns each missing prerequisite into an error.
TEST(RunPythonModels, NothingToRunLeavesTheCacheFileAlone) {
  TempTree project;
  project.file("models/gen.py", model_file("orders", "SELECT 1"));
  ScopedEnv env;
  // PATH names a directory that does not exist, so no interpreter can be found there.
  env.set("PATH", (project / "no-bin").string()).unset("QUILM_PYTHON");
  env.set("QUILM_PYTHON_SDK", test_support::kFakeSdk.string());
  PythonModelCache cache;
  // No interpreter for the model file; a scan directory that does not exist.
  for (const fs::path& directory : {project / "models", project / "missing"}) {
    // An empty result and no `.quilm` directory show that no cache file was written.
    EXPECT_EQ(run_python_models(directory, project.root(), cache, kContext), PythonModelsResult{});
    EXPECT_FALSE(fs::exists(project / ".quilm")) << directory;
  }
  // No SDK either: the interpreter is there but no runner package.
  env.set("QUILM_PYTHON", test_support::python3()).unset("QUILM_PYTHON_SDK");
  EXPECT_EQ(run_python_models(project / "models", project.root(), cache, kContext),
            PythonModelsResult{});
  EXPECT_FALSE(fs::exists(project / ".quilm"));
}

// Each missing prerequisite becomes one error on the file with no line. A file with no decorator
// yields an empty result and no error.
TEST(RunPythonModelFile, EveryReasonForNothingIsAnErrorOfTheFile) {
  TempTree project;
  const fs::path file = project.file("models/gen.py", model_file("orders", "SELECT 1"));
  const fs::path plain = project.file("models/plain.py", "x = 1\n");
  struct Case {
    std::string name;
    std::optional<std::string> interpreter;  // QUILM_PYTHON, with nothing on the search path
    std::optional<fs::path> sdk;
    fs::path file;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"no interpreter", std::nullopt, test_support::kFakeSdk, file,
       "Python interpreter not found"},
      {"no SDK", test_support::python3(), std::nullopt, file, "quilm Python SDK not found"},
      {"deleted", test_support::python3(), test_support::kFakeSdk, project / "models/gone.py",
       "Failed to read file: No such file or directory (os error 2)"},
      {"no decorator", test_support::python3(), test_support::kFakeSdk, plain, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env;
    env.set("PATH", (project / "no-bin").string());
    // A conditional expression used as a statement picks set or unset for each case.
    c.interpreter ? env.set("QUILM_PYTHON", *c.interpreter) : env.unset("QUILM_PYTHON");
    c.sdk ? env.set("QUILM_PYTHON_SDK", c.sdk->string()) : env.unset("QUILM_PYTHON_SDK");
    PythonModelCache cache;
    PythonModelsResult expected;
    // Every error here carries no line, because none comes from a traceback.
    if (c.error) expected.errors.push_back(PythonModelError{c.file, *c.error, std::nullopt});
    EXPECT_EQ(run_python_model_file(c.file, project.root(), cache, kContext), expected);
    // The cache stays empty and, below, nothing is written to disk in any case.
    EXPECT_EQ(cache, PythonModelCache{});
    EXPECT_FALSE(fs::exists(project / ".quilm"));
  }
}

TEST(RunPythonModelFile, SavesOnlyAfterAFreshSuccess) {
  SKIP_WITHOUT_PYTHON();
  TempTree project;
  FakeRunnerEnv python(project / "runs.log");
  const fs::path file = project.file("models/gen.py", model_file("orders", "SELECT 1"));
  PythonModelCache cache;
  // One model and an empty error list.
  const PythonModelsResult expected{{{"orders", "SELECT 1", file, 1}}, {}};
  EXPECT_EQ(run_python_model_file(file, project.root(), cache, kContext), expected);
  EXPECT_EQ(load_python_cache(project.root()), cache);

  fs::remove(python_cache_file(project.root()));
  EXPECT_EQ(run_python_model_file(file, project.root(), cache, kContext), expected);
  EXPECT_EQ(python.runs().size(), 1u);
  // Unlike the directory run, an answer from the cache alone does not write the file again.
  EXPECT_FALSE(fs::exists(python_cache_file(project.root())));
}

TEST(PythonModelPath, BesideThePythonFileNamedAfterTheModel) {
  // The SQL path is `<name>.sql` in the Python file's own directory.
  EXPECT_EQ(python_model_path({"orders", "", "/p/models/marts/gen.py", 0}),
            fs::path("/p/models/marts/orders.sql"));
  // A bare file name yields a path under ".".
  EXPECT_EQ(python_model_path({"orders", "", "gen.py", 0}), fs::path("./orders.sql"));
  // The length 3 keeps the embedded NUL, which a plain literal would end at.
  for (const std::string& name : std::vector<std::string>{"", "..", "a/b", std::string("a\0b", 3)})
    EXPECT_FALSE(is_plain_model_name(name)) << name;
  // Among these names, dots inside a name, a lone ".", and "::" are accepted.
  for (const std::string& name :
       std::vector<std::string>{"orders", "a..b", ".", "multi.sql::orders"})
    EXPECT_TRUE(is_plain_model_name(name)) << name;
}

}  // namespace
}  // namespace quilm::python
