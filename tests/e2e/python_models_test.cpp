// Python model files through the real binary and a real interpreter running the fake runner of the
// Python model tests: models at load, failures as diagnostics, re-runs on watched-file changes,
// the cache across restarts and the timeout. Skipped where no python3 is installed.
#include "base/tests/scoped_env.hpp"
#include "e2e.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace quilm::e2e {
namespace {

namespace fs = std::filesystem;
using testing::StartsWith;

bool python3_available() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execlp("python3", "python3", "--version", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// Each test's workspace holds the project `p`; the server's environment gives it python3 with the
// fake runner, each run logged to `runs.log` of the workspace. Set before the server starts, which
// inherits it.
class PythonModels : public testing::Test {
 protected:
  void SetUp() override {
    if (!python3_available())
      GTEST_SKIP() << "no python3 on this machine: Python model tests skipped";
    env.set("QUILM_PYTHON", "python3")
        .set("QUILM_PYTHON_SDK", QUILM_FAKE_PYTHON_SDK)
        .set("QUILM_FAKE_RUNNER_LOG", (w / "runs.log").string())
        .unset("PYTHONPATH")
        .unset("QUILM_PYTHON_TIMEOUT_MS");
    w.file("p/quilm.yml", "name: p\n");
  }

  std::size_t runs() const {
    std::ifstream in(w / "runs.log");
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);) ++count;
    return count;
  }

  TempDir w;
  test_support::ScopedEnv env;
};

std::string model_file(const std::string& name, const std::string& sql) {
  return "import os\n\n@model\ndef " + name + "():\n    return '" + sql + "'\n";
}

Json watched(const std::vector<fs::path>& paths) {
  Json changes = Json::array();
  for (const fs::path& path : paths) changes.push_back(Json{{"uri", file_uri(path)}, {"type", 2}});
  return Json{{"changes", changes}};
}

// Initializes on the folder and sends `initialized`; returns once the watcher is registered.
void start_on(LspClient& client, const fs::path& folder) {
  ASSERT_TRUE(initialize_folders(client, Json::array({workspace_folder(folder)})));
  client.notify("initialized", Json::object());
  ASSERT_TRUE(client.wait_notification("client/registerCapability", 10s));
}

std::optional<Json> wait_log(LspClient& client, const std::string& text) {
  return client.wait_notification("window/logMessage", 30s,
                                  [&](const Json& m) { return m["params"]["message"] == text; });
}

// The diagnostics of the next publication for the file.
Json diagnostics_of(LspClient& client, const fs::path& path) {
  std::optional<Json> publication = wait_publication(client, file_uri(path), 30s);
  EXPECT_TRUE(publication) << "no publication for " << path;
  return publication ? (*publication)["params"]["diagnostics"] : Json();
}

TEST_F(PythonModels, AtLoadModelsAreRegisteredAndFailuresPublished) {
  const fs::path sources = w.file("p/sources.yml", "sources: {}\n");
  w.file("p/models/stg.sql", "SELECT 1 AS id");
  w.file("p/models/gen.py", model_file("orders", "SELECT id FROM FROM"));
  const fs::path failing =
      w.file("p/models/failing.py", "\n\n@model\ndef a():\n    return 1 / 0\n");

  Server client = start_server();
  start_on(client, w / "p");
  const Json failure = diagnostics_of(client, failing);
  ASSERT_EQ(failure.size(), 1u);
  EXPECT_EQ(failure[0]["range"], Json::parse(R"({"start":{"line":4,"character":0},)"
                                             R"("end":{"line":4,"character":0}})"));
  EXPECT_EQ(failure[0]["severity"], 1);
  EXPECT_EQ(failure[0]["source"], "quilm-python");
  EXPECT_THAT(failure[0]["message"].get<std::string>(),
              StartsWith("Python model execution failed: Traceback (most recent call last):"));
  EXPECT_FALSE(failure[0].contains("code"));
  ASSERT_TRUE(client.wait_notification("window/logMessage", 10s, [&](const Json& m) {
    return m["params"]["message"].get<std::string>().starts_with("Python model error in " +
                                                                 failing.string() + ": ");
  }));
  ASSERT_TRUE(client.wait_notification("window/showMessage", 10s));

  // The model's SQL is a file of the workspace: a sources change republishes it with the others.
  client.notify("workspace/didChangeWatchedFiles", watched({sources}));
  const Json orders = diagnostics_of(client, w / "p/models/orders.sql");
  ASSERT_FALSE(orders.empty());
  EXPECT_EQ(orders[0]["code"], "parse-error");
  EXPECT_EQ(diagnostics_of(client, w / "p/models/stg.sql"), Json::array());
  EXPECT_EQ(runs(), 2u);
}

TEST_F(PythonModels, AWatchedChangeRunsTheFileAgainAndAFailureKeepsTheLastGoodSql) {
  const fs::path stg = w.file("p/models/stg.sql", "SELECT 1 AS id");
  const fs::path gen = w.file("p/models/gen.py", model_file("orders", "SELECT 1"));
  const fs::path orders = w / "p/models/orders.sql";

  Server client = start_server();
  start_on(client, w / "p");

  // New SQL: the file's errors are cleared and every known document is published again, codes
  // included, under its own file URI.
  w.file("p/models/gen.py", model_file("orders", "SELECT FROM FROM"));
  client.notify("workspace/didChangeWatchedFiles", watched({gen}));
  ASSERT_TRUE(
      wait_log(client, "Python model " + gen.string() + " re-executed successfully (1 model(s))"));
  EXPECT_EQ(diagnostics_of(client, gen), Json::array());
  EXPECT_EQ(diagnostics_of(client, stg), Json::array());
  const Json changed = diagnostics_of(client, orders);
  ASSERT_FALSE(changed.empty());
  EXPECT_EQ(changed[0]["code"], "parse-error");
  EXPECT_EQ(changed[0]["source"], "quilm");
  client.backlog().clear();

  // A syntax error: the failure is published on the Python file and its models stay.
  w.file("p/models/gen.py", "@model\ndef orders(:\n    return ''\n");
  client.notify("workspace/didChangeWatchedFiles", watched({gen}));
  ASSERT_TRUE(
      wait_log(client, "Python model " + gen.string() + " failed, keeping last-known-good SQL"));
  const Json failure = diagnostics_of(client, gen);
  ASSERT_EQ(failure.size(), 1u);
  EXPECT_EQ(failure[0]["source"], "quilm-python");
  EXPECT_EQ(failure[0]["range"]["start"]["line"], 1);
  client.backlog().clear();
  client.notify("workspace/didChangeWatchedFiles", watched({w / "p/sources.yml"}));
  EXPECT_TRUE(client.drain(300ms).empty()) << "a missing sources file republishes nothing";
  w.file("p/sources.yml", "sources: {}\n");
  client.notify("workspace/didChangeWatchedFiles", watched({w / "p/sources.yml"}));
  EXPECT_EQ(diagnostics_of(client, orders), changed);

  // No decorator left: the file's models leave the workspace.
  w.file("p/models/gen.py", "x = 1\n");
  client.notify("workspace/didChangeWatchedFiles", watched({gen}));
  ASSERT_TRUE(
      wait_log(client, "Python model " + gen.string() + " re-executed successfully (0 model(s))"));
  EXPECT_EQ(diagnostics_of(client, gen), Json::array());
  client.backlog().clear();
  client.notify("workspace/didChangeWatchedFiles", watched({w / "p/sources.yml"}));
  EXPECT_EQ(diagnostics_of(client, stg), Json::array());
  for (const Json& late : client.drain(300ms))
    EXPECT_NE(late["params"]["uri"], file_uri(orders)) << "a removed model was published";
}

TEST_F(PythonModels, FilesOutsideEveryProjectAndOtherUrisAreNotRun) {
  const fs::path loose = w.file("loose/gen.py", model_file("orders", "SELECT 1"));
  Server client = start_server();
  start_on(client, w / "p");
  Json events = watched({loose, w / "p/models/GEN.PY"});
  events["changes"].push_back(Json{{"uri", "https://example.com/p/models/gen.py"}, {"type", 1}});
  client.notify("workspace/didChangeWatchedFiles", events);
  EXPECT_TRUE(wait_log(client, "Cannot find project root for Python model: " + loose.string()));
  EXPECT_TRUE(client.drain(500ms).empty());
  EXPECT_EQ(runs(), 0u);
}

TEST_F(PythonModels, ARestartWithNothingChangedTakesTheModelsFromTheCache) {
  const fs::path sources = w.file("p/sources.yml", "sources: {}\n");
  w.file("p/models/gen.py", model_file("orders", "SELECT FROM FROM"));
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    Server client = start_server();
    start_on(client, w / "p");
    client.notify("workspace/didChangeWatchedFiles", watched({sources}));
    EXPECT_EQ(diagnostics_of(client, w / "p/models/orders.sql")[0]["code"], "parse-error");
  }
  EXPECT_EQ(runs(), 1u);
  EXPECT_TRUE(fs::exists(w / "p/.quilm/python_cache.json"));
}

TEST_F(PythonModels, ARunnerThatNeverEndsIsKilledAtTheTimeout) {
  env.set("QUILM_PYTHON_TIMEOUT_MS", "500");
  const fs::path slow = w.file("p/models/slow.py",
                               "import time\ntime.sleep(600)\n\n@model\ndef a():\n    return ''\n");
  Server client = start_server();
  start_on(client, w / "p");
  const Json failure = diagnostics_of(client, slow);
  ASSERT_EQ(failure.size(), 1u);
  EXPECT_EQ(failure[0]["message"],
            "Python model execution timed out after 500 ms; the interpreter was stopped");
  EXPECT_EQ(failure[0]["range"]["start"]["line"], 0);
}

}  // namespace
}  // namespace quilm::e2e
