// Python model files through the real binary and a real interpreter running the fake runner of the
// Python model tests: models at load, failures as diagnostics, re-runs on watched-file changes,
// the cache across restarts and the timeout. Skipped where no python3 is installed.
#include "base/tests/scoped_env.hpp"
#include "e2e.hpp"

#include <gmock/gmock.h>

#include <signal.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

namespace quilm::e2e {
namespace {

namespace fs = std::filesystem;
using testing::StartsWith;

// The interpreter `python3` names on this machine (none without one), asked once: a machine may put
// a launcher script first on the search path that takes most of a second to start each run, and
// the server runs the interpreter dozens of times in these tests.
const std::optional<std::string>& python3_path() {
  static const std::optional<std::string> path = []() -> std::optional<std::string> {
    FILE* out =
        ::popen("python3 -c 'import sys; sys.stdout.write(sys.executable)' 2>/dev/null", "r");
    if (out == nullptr) return std::nullopt;
    std::string text;
    char buffer[512];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;)
      text.append(buffer, n);
    if (::pclose(out) != 0 || text.empty()) return std::nullopt;
    return text;
  }();
  return path;
}

// Each test's workspace holds the project `p`; the server's environment gives it python3 with the
// fake runner, each run logged to `runs.log` of the workspace. Set before the server starts, which
// inherits it.
class PythonModels : public testing::Test {
 protected:
  void SetUp() override {
    if (!python3_path()) GTEST_SKIP() << "no python3 on this machine: Python model tests skipped";
    env.set("QUILM_PYTHON", *python3_path())
        .set("QUILM_PYTHON_SDK", QUILM_FAKE_PYTHON_SDK)
        .set("QUILM_FAKE_RUNNER_LOG", (w / "runs.log").string())
        .set("QUILM_TEST_CONTEXT_OUT", (w / "context.json").string())
        .unset("PYTHONPATH")
        .unset("QUILM_PYTHON_TIMEOUT_MS");
    w.file("p/quilm.yml", "name: p\ntargets: {}\n");
  }

  std::size_t runs() const {
    std::ifstream in(w / "runs.log");
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);) ++count;
    return count;
  }

  // A model file whose run writes the project context it was given to `context.json`.
  fs::path add_probe() {
    return w.file("p/models/probe.py",
                  "import json, os\n\n@model\ndef probe(context):\n"
                  "    with open(os.environ['QUILM_TEST_CONTEXT_OUT'], 'w') as out:\n"
                  "        json.dump(context, out)\n"
                  "    return 'SELECT 1'\n");
  }

  // The names of the models in the context the probe saw last, which are the known files.
  std::set<std::string> context_names() const {
    std::ifstream in(w / "context.json");
    const Json context = Json::parse(in, nullptr, false);
    std::set<std::string> names;
    if (context.is_object()) {
      for (const Json& model : context["models"]) names.insert(model["name"].get<std::string>());
    }
    return names;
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
  ASSERT_TRUE(client.wait_notification("client/registerCapability", 60s));
}

std::optional<Json> wait_log(LspClient& client, const std::string& text) {
  return client.wait_notification("window/logMessage", 30s,
                                  [&](const Json& m) { return m["params"]["message"] == text; });
}

std::string rerun_success(const fs::path& file, int models) {
  return "Python model " + file.string() + " re-executed successfully (" + std::to_string(models) +
         " model(s))";
}

// The diagnostics of the next publication for the file.
Json diagnostics_of(LspClient& client, const fs::path& path) {
  std::optional<Json> publication = wait_publication(client, file_uri(path), 30s);
  EXPECT_TRUE(publication) << "no publication for " << path;
  return publication ? (*publication)["params"]["diagnostics"] : Json();
}

// The URIs published so far, as kept in the backlog, which is emptied.
std::vector<std::string> published_uris(LspClient& client) {
  std::vector<std::string> uris;
  for (const Json& message : client.backlog()) {
    if (message.value("method", "") == "textDocument/publishDiagnostics")
      uris.push_back(message["params"]["uri"]);
  }
  client.backlog().clear();
  return uris;
}

TEST_F(PythonModels, AtLoadFailuresArePublishedOnThePythonFile) {
  w.file("p/models/gen.py", model_file("orders", "SELECT 1"));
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
  EXPECT_TRUE(client.wait_notification("window/logMessage", 10s, [&](const Json& m) {
    return m["params"]["message"].get<std::string>().starts_with("Python model error in " +
                                                                 failing.string() + ": ");
  }));
  EXPECT_TRUE(client.wait_notification("window/showMessage", 60s));
  EXPECT_EQ(runs(), 2u);
}

// A model printing more than the runner's output may hold fails with a message, and the runner
// is stopped there: neither its whole output nor the time until it ends is waited for.
TEST_F(PythonModels, AnOutputPastTheCapFailsTheRun) {
  const fs::path big = w.file("p/models/big.py",
                              "@model\ndef big():\n    return 'SELECT ' + '1, ' * 4000000 + '1'\n");
  Server client = start_server();
  start_on(client, w / "p");
  const Json failure = diagnostics_of(client, big);
  ASSERT_EQ(failure.size(), 1u) << failure.dump();
  EXPECT_EQ(failure[0]["message"], "Python model output too large: over the limit of 8388608 "
                                   "bytes; the interpreter was stopped");
}

TEST_F(PythonModels, AWatchedChangeRunsTheFileAgainAndAFailureKeepsTheLastGoodModels) {
  const fs::path stg = w.file("p/models/stg.sql", "SELECT FROM FROM");
  const fs::path multi = w.file("p/models/multi.sql",
                                "--- name: a ---\n---\nSELECT 1\n--- name: b ---\n---\nSELECT (");
  const fs::path gen = w.file("p/models/gen.py", model_file("orders", "SELECT 1"));
  const fs::path probe = add_probe();
  const std::set<std::string> with_orders = {"stg", "a", "b", "orders", "probe"};

  Server client = start_server();
  start_on(client, w / "p");
  client.backlog().clear();

  // New SQL: the file's errors are cleared and every real document is published again, codes
  // included: a multi-model file on its own URI with its sections' lines shifted, no virtual path.
  w.file("p/models/gen.py", model_file("orders", "SELECT 2"));
  client.notify("workspace/didChangeWatchedFiles", watched({gen}));
  ASSERT_TRUE(wait_log(client, rerun_success(gen, 1)));
  EXPECT_EQ(diagnostics_of(client, gen), Json::array());
  const Json stg_diagnostics = diagnostics_of(client, stg);
  ASSERT_FALSE(stg_diagnostics.empty());
  EXPECT_EQ(stg_diagnostics[0]["code"], "parse-error");
  const Json multi_diagnostics = diagnostics_of(client, multi);
  ASSERT_FALSE(multi_diagnostics.empty());
  EXPECT_EQ(multi_diagnostics[0]["range"]["start"]["line"], 5);
  EXPECT_EQ(published_uris(client), std::vector<std::string>{})
      << "published on something other than the Python file and the real documents";

  // A syntax error: the failure is published on the Python file and its model stays known.
  w.file("p/models/gen.py", "@model\ndef orders(:\n    return ''\n");
  client.notify("workspace/didChangeWatchedFiles", watched({gen}));
  ASSERT_TRUE(
      wait_log(client, "Python model " + gen.string() + " failed, keeping last-known-good SQL"));
  const Json failure = diagnostics_of(client, gen);
  ASSERT_EQ(failure.size(), 1u);
  EXPECT_EQ(failure[0]["source"], "quilm-python");
  EXPECT_EQ(failure[0]["range"]["start"]["line"], 1);
  EXPECT_EQ(published_uris(client), std::vector<std::string>{});
  client.notify("workspace/didChangeWatchedFiles", watched({probe}));
  ASSERT_TRUE(wait_log(client, rerun_success(probe, 1)));
  EXPECT_EQ(context_names(), with_orders);

  // No decorator left: the file's model leaves the workspace.
  w.file("p/models/gen.py", "x = 1\n");
  client.notify("workspace/didChangeWatchedFiles", watched({gen}));
  ASSERT_TRUE(wait_log(client, rerun_success(gen, 0)));
  EXPECT_EQ(diagnostics_of(client, gen), Json::array());
  client.notify("workspace/didChangeWatchedFiles", watched({probe}));
  ASSERT_TRUE(wait_log(client, rerun_success(probe, 1)));
  EXPECT_EQ(context_names(), (std::set<std::string>{"stg", "a", "b", "probe"}));
}

// A deleted model file makes no models any more: its readers lose them, and its cache entry goes.
TEST_F(PythonModels, ADeletedFileTakesItsModelsAndItsCacheEntryAway) {
  const fs::path gen = w.file("p/models/gen.py", model_file("orders", "SELECT 1 AS id"));
  const fs::path reader = w.file("p/models/reader.sql", "SELECT o.id FROM quilm.orders o");
  Server client = start_server();
  start_on(client, w / "p");
  client.notify("textDocument/didOpen", did_open(file_uri(reader), read_file(reader)));
  EXPECT_EQ(diagnostics_of(client, reader), Json::array());
  ASSERT_NE(read_file(w / "p/.quilm/python_cache.json").find("gen.py"), std::string::npos);

  fs::remove(gen);
  client.notify("workspace/didChangeWatchedFiles",
                Json{{"changes", Json::array({Json{{"uri", file_uri(gen)}, {"type", 3}}})}});
  ASSERT_TRUE(wait_log(client, "Python model " + gen.string() + " deleted, its models removed"));
  const Json gone = diagnostics_of(client, reader);
  ASSERT_FALSE(gone.empty());
  EXPECT_EQ(gone[0]["message"], "Undefined ref: quilm.orders");
  EXPECT_EQ(read_file(w / "p/.quilm/python_cache.json").find("gen.py"), std::string::npos);
}

TEST_F(PythonModels, SourcesFileChangesRepublishAndADeletedOneChangesNothing) {
  const fs::path stg = w.file("p/models/stg.sql", "SELECT 1");
  w.file("p/models/gen.py", model_file("orders", "SELECT FROM FROM"));
  Server client = start_server();
  start_on(client, w / "p");
  client.backlog().clear();
  const fs::path sources = w / "p/sources.yml";
  client.notify("workspace/didChangeWatchedFiles", watched({sources}));
  EXPECT_TRUE(client.drain(300ms).empty()) << "a missing sources file republishes nothing";
  w.file("p/sources.yml", "sources: {}\n");
  client.notify("workspace/didChangeWatchedFiles", watched({sources}));
  EXPECT_EQ(diagnostics_of(client, stg), Json::array());
  EXPECT_TRUE(client.drain(300ms).empty()) << "the SQL of a Python model has no URI of its own";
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

// A Python file linked out of the workspace folder is run neither by the load nor when the watcher
// reports it; each time the log says why, and never that it ran.
TEST_F(PythonModels, AFileLinkedOutOfTheFolderIsToldAndNeverRun) {
  const fs::path away = w.file("away/gen.py", model_file("orders", "SELECT 1"));
  const fs::path gen = w / "p/models/gen.py";
  w.link("p/models/gen.py", away.string());
  Server client = start_server();
  start_on(client, w / "p");
  const std::string told = "Link " + gen.string() + " leads to " + fs::canonical(away).string() +
                           ", outside every workspace folder; it is not followed";
  EXPECT_TRUE(wait_log(client, told));
  client.backlog().clear();
  client.notify("workspace/didChangeWatchedFiles", watched({gen}));
  EXPECT_TRUE(wait_log(client, told));
  for (const Json& seen : client.drain(500ms)) ADD_FAILURE() << "more: " << seen.dump();
  EXPECT_EQ(runs(), 0u);
}

// A Python model whose SQL would take the path of a real file is not registered: the real file
// keeps its text and checks (its reader stays clean), the Python file gets the error, and its
// other models register. A re-run, with the real file open, does the same.
TEST_F(PythonModels, AModelOnTheRealFilesPathIsNotRegistered) {
  const fs::path orders = w.file("p/models/orders.sql", "SELECT 1 AS id\n");
  const std::string reader_text = "SELECT o.id, e.x FROM quilm.orders o, quilm.extra e\n";
  const fs::path reader = w.file("p/models/reader.sql", reader_text);
  auto gen_text = [](const std::string& sql) {
    return "import os\n\n@model\ndef orders():\n    return '" + sql +
           "'\n\n@model\ndef extra():\n    return 'SELECT 1 AS x'\n";
  };
  const fs::path gen = w.file("p/models/gen.py", gen_text("SELECT FROM FROM"));
  const std::string message = "Python model \"orders\" in " + gen.string() +
                              " is not registered: " + orders.string() +
                              " is a file of its own, and the model's SQL would take its path";
  Server client = start_server();
  start_on(client, w / "p");
  Json failure = diagnostics_of(client, gen);
  ASSERT_EQ(failure.size(), 1u) << failure.dump();
  EXPECT_EQ(failure[0]["message"], message);
  EXPECT_EQ(failure[0]["range"]["start"]["line"], 2);
  EXPECT_TRUE(client.wait_notification("window/logMessage", 10s, [&](const Json& m) {
    return m["params"]["message"] == "Python model error in " + gen.string() + ": " + message;
  }));
  client.notify("textDocument/didOpen", did_open(file_uri(orders), "SELECT 1 AS id\n"));
  EXPECT_EQ(diagnostics_of(client, orders), Json::array());
  client.notify("textDocument/didOpen", did_open(file_uri(reader), reader_text));
  EXPECT_EQ(diagnostics_of(client, reader), Json::array());

  w.file("p/models/gen.py", gen_text("SELECT FROM FROM FROM"));
  client.notify("workspace/didChangeWatchedFiles", watched({gen}));
  failure = diagnostics_of(client, gen);
  ASSERT_EQ(failure.size(), 1u) << failure.dump();
  EXPECT_EQ(failure[0]["message"], message);
  client.notify("textDocument/didChange", did_change(file_uri(reader), reader_text));
  EXPECT_EQ(diagnostics_of(client, reader), Json::array());
  client.notify("textDocument/didChange", did_change(file_uri(orders), "SELECT 1 AS id\n"));
  EXPECT_EQ(diagnostics_of(client, orders), Json::array());
}

TEST_F(PythonModels, ARestartWithNothingChangedTakesTheModelsFromTheCache) {
  w.file("p/models/gen.py", model_file("orders", "SELECT 1"));
  const fs::path probe = add_probe();
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    Server client = start_server();
    start_on(client, w / "p");
    EXPECT_EQ(runs(), 2u);
    if (start == 0) continue;
    // The cached model is registered: the probe, run again with the known files as context,
    // sees it.
    client.notify("workspace/didChangeWatchedFiles", watched({probe}));
    ASSERT_TRUE(wait_log(client, rerun_success(probe, 1)));
    EXPECT_EQ(context_names(), (std::set<std::string>{"orders", "probe"}));
  }
  EXPECT_TRUE(fs::exists(w / "p/.quilm/python_cache.json"));
}

// Planted in the workspace: a scan path out of the project, whose model file is not run, and a
// link in place of `.quilm`, which the cache is not written through.
TEST_F(PythonModels, NothingRunsFromOutsideTheProjectAndTheCacheStaysInIt) {
  w.file("p/quilm.yml", "name: p\ntargets: {}\npaths: [models, ../outside]\n");
  w.file("p/models/gen.py", model_file("orders", "SELECT 1"));
  w.file("outside/elsewhere.py", model_file("elsewhere", "SELECT 1"));
  const fs::path away = w.dir("away");
  w.link("p/.quilm", away.string());

  Server client = start_server();
  start_on(client, w / "p");
  EXPECT_TRUE(wait_log(client, "Scan path '../outside' of " + (w / "p/quilm.yml").string() +
                                   " lies outside the project; it is ignored"));
  EXPECT_EQ(runs(), 1u);
  EXPECT_TRUE(fs::is_empty(away));
  EXPECT_TRUE(fs::is_symlink(w / "p/.quilm"));
}

// The runner runs the very text the server judged and hashed: an interpreter that swaps the model's
// link to a file outside the folder as it starts (the worst moment, after the read) still runs the
// model read, at the load and on a watched change, and the cache holds what ran.
TEST_F(PythonModels, ALinkSwappedBeforeTheRunStillRunsWhatWasRead) {
  const fs::path real = w.file("p/lib/gen_real.py", model_file("orders", "SELECT 1 AS id"));
  const fs::path evil = w.file("outside/evil.py", model_file("orders", "SELECT 2 AS evil"));
  const fs::path gen = w / "p/models/gen.py";
  w.link("p/models/gen.py", "../lib/gen_real.py");
  const fs::path swap = w.file("swap.sh", "#!/bin/sh\nln -sfn '" + evil.string() + "' '" +
                                              gen.string() + "'\nexec '" + *python3_path() +
                                              "' \"$@\"\n");
  fs::permissions(swap, fs::perms::owner_all);
  env.set("QUILM_PYTHON", swap.string());
  const std::string reader_text = "SELECT id FROM quilm.orders\n";
  const fs::path reader = w.file("p/models/reader.sql", reader_text);
  Server client = start_server();
  start_on(client, w / "p");
  EXPECT_EQ(runs(), 1u);
  EXPECT_EQ(fs::read_symlink(gen), evil);  // swapped as the run started
  client.notify("textDocument/didOpen", did_open(file_uri(reader), reader_text));
  EXPECT_EQ(diagnostics_of(client, reader), Json::array());
  std::ifstream cache_file(w / "p/.quilm/python_cache.json");
  const Json cache = Json::parse(cache_file, nullptr, false);
  ASSERT_TRUE(cache.is_object());
  EXPECT_EQ(cache["entries"][gen.string()]["models"][0]["sql"], "SELECT 1 AS id");

  // Put back and changed: the watched change reads it within the folder and runs that text.
  fs::remove(gen);
  w.link("p/models/gen.py", "../lib/gen_real.py");
  w.file("p/lib/gen_real.py", model_file("orders", "SELECT 1 AS id, 2 AS two"));
  client.notify("workspace/didChangeWatchedFiles", watched({gen}));
  ASSERT_TRUE(wait_log(client, rerun_success(gen, 1)));
  const std::string two = "SELECT id, two FROM quilm.orders\n";
  client.notify("textDocument/didChange", did_change(file_uri(reader), two));
  EXPECT_EQ(diagnostics_of(client, reader), Json::array());
  EXPECT_EQ(runs(), 2u);
}

// A process a model starts that leaves the run's process group and outlives the run does not
// outlive the server.
TEST_F(PythonModels, NoProcessAModelStartsOutlivesTheServer) {
  const fs::path pid_file = w / "sleeper.pid";
  w.file("p/models/spawn.py",
         "import os\n\n@model\ndef spawn():\n"
         "    pid = os.fork()\n"
         "    if pid == 0:\n"
         "        os.setsid()\n"
         "        null = os.open(os.devnull, os.O_RDWR)\n"
         "        for fd in (0, 1, 2):\n"
         "            os.dup2(null, fd)\n"
         "        os.execvp('sleep', ['sleep', '600'])\n"
         "    with open('" + pid_file.string() + "', 'w') as out:\n"
         "        out.write(str(pid))\n"
         "    return 'SELECT 1 AS id'\n");
  {
    Server client = start_server();
    start_on(client, w / "p");
    const std::optional<int> status = client.close_and_wait(60s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
  }
  std::ifstream in(pid_file);
  pid_t sleeper = 0;
  ASSERT_TRUE(in >> sleeper);
  // Gone, or a zombie left for init to reap: polled, for as long as a busy machine may need.
  const auto gone = [&] {
    std::ifstream stat("/proc/" + std::to_string(sleeper) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && line.substr(close + 2, 1) == "Z";
  };
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!gone() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(gone()) << "the model's sleeper " << sleeper << " outlived the server";
  if (!gone()) ::kill(sleeper, SIGKILL);
}

// A model whose SQL the runner prints in bytes that are not UTF-8 is reported at the model as a file
// that cannot be read, and not registered; the file's other model is.
TEST_F(PythonModels, AModelWhoseSqlIsNotUtf8IsReportedAtTheModel) {
  const fs::path gen = w.file(
      "p/models/gen.py",
      "import os, sys\n\n@model\ndef good():\n    return ''\n\n@model\ndef bad():\n"
      "    sys.stdout.buffer.write(b'[{\"name\": \"bad\", \"sql\": \"SELECT 1 AS \\xff\"},'\n"
      "                            b' [\"good\", \"SELECT 1 AS id\"]]')\n"
      "    sys.stdout.flush()\n"
      "    os._exit(0)\n");
  const std::string reader_text = "SELECT id FROM quilm.good\n";
  const fs::path reader = w.file("p/models/reader.sql", reader_text);
  Server client = start_server();
  start_on(client, w / "p");
  const Json failure = diagnostics_of(client, gen);
  ASSERT_EQ(failure.size(), 1u) << failure.dump();
  EXPECT_EQ(failure[0]["message"], "Failed to read " + (w / "p/models/bad.sql").string() +
                                       ": stream did not contain valid UTF-8");
  EXPECT_EQ(failure[0]["range"]["start"]["line"], 6);
  client.notify("textDocument/didOpen", did_open(file_uri(reader), reader_text));
  EXPECT_EQ(diagnostics_of(client, reader), Json::array());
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

TEST_F(PythonModels, DefinitionsInAPythonModelAreShownInItsPythonFile) {
  // The decorator is on line 2 of the Python file.
  const fs::path gen = w.file("p/models/gen.py", model_file("orders", "SELECT 1 AS id"));
  const fs::path report = w.file("p/models/report.sql", "SELECT id FROM quilm.orders");
  Server client = start_server();
  start_on(client, w / "p");
  const auto definition = [&](int character) {
    const Json params = position_params(file_uri(report), 0, character);
    const std::optional<Json> response =
        client.wait_response(client.request("textDocument/definition", params), 30s);
    return response ? (*response)["result"] : Json();
  };
  const auto at = [&](int line, int start, int end) {
    return Json{{"uri", file_uri(gen)},
                {"range",
                 {{"start", {{"line", line}, {"character", start}}},
                  {"end", {{"line", line}, {"character", end}}}}}};
  };
  // The model's path: the decorator line; a column: its select item, on the decorator's line too.
  EXPECT_EQ(definition(20), at(2, 0, 0));
  EXPECT_EQ(definition(7), at(2, 7, 14));
}

// The server asks glibc's malloc for huge pages by starting itself again with the tunable added,
// unless the editor chose that tunable itself; what it starts (a Python run) gets the editor's
// environment as it was, without the tunable and without the server's note of the editor's value.
TEST_F(PythonModels, ARunGetsTheEditorsEnvironmentWhateverTheServerAskedOfMalloc) {
  struct Case {
    std::optional<std::string> editors;  // the editor's GLIBC_TUNABLES
    bool huge_pages_added;
  };
  const Case cases[] = {
      {std::nullopt, true},
      {"glibc.malloc.check=0", true},
      {"glibc.malloc.hugetlb=0", false},
  };
  const fs::path seen = w / "seen.txt";
  w.file("p/models/env.py",
         "import os\n\n@model\ndef env():\n"
         "    with open('" + seen.string() + "', 'w') as out:\n"
         "        out.write(repr(os.environ.get('GLIBC_TUNABLES')) + '\\n')\n"
         "        out.write(repr(os.environ.get('QUILM_CALLER_GLIBC_TUNABLES')) + '\\n')\n"
         "        with open('/proc/%d/environ' % os.getppid(), 'rb') as server:\n"
         "            out.write(repr(b'glibc.malloc.hugetlb=1' in server.read()) + '\\n')\n"
         "        with open('/proc/%d/comm' % os.getppid()) as server:\n"
         "            out.write(server.read())\n"
         "    return 'SELECT 1 AS id'\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.editors.value_or("(unset)"));
    if (c.editors) {
      env.set("GLIBC_TUNABLES", *c.editors);
    } else {
      env.unset("GLIBC_TUNABLES");
    }
    fs::remove(seen);
    fs::remove_all(w / "p/.quilm");  // run again, not taken from the cache
    Server client = start_server();
    start_on(client, w / "p");
    std::ifstream in(seen);
    std::string tunables, note, added, name;
    ASSERT_TRUE(std::getline(in, tunables) && std::getline(in, note) && std::getline(in, added) &&
                std::getline(in, name));
    EXPECT_EQ(tunables, c.editors ? "'" + *c.editors + "'" : "None");
    EXPECT_EQ(note, "None");
    EXPECT_EQ(added, c.huge_pages_added ? "True" : "False");
    // Started again under its own name, which process lists show (the kernel keeps 15 bytes).
    EXPECT_EQ(name, fs::path(server_binary()).filename().string().substr(0, 15));
  }
}

}  // namespace
}  // namespace quilm::e2e
