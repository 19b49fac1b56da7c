// One model file through a real interpreter and the fake runner: what reaches the runner (the
// context, the module path) and how each way of ending becomes the outcome.
#include "python/process.hpp"
#include "python/runner.hpp"

#include "base/tests/temp_tree.hpp"
#include "python/tests/python_test_util.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quilm::python {
namespace {

using test_support::FakeRunnerEnv;
using test_support::kFakeSdk;
using testing::HasSubstr;
using testing::StartsWith;

// Model files that print their own answer and leave at once, bypassing the runner's printing.
std::string prints(const std::string& out, const std::string& err = "''", int status = 0) {
  return "import os, sys\n"
         "sys.stdout.write(" +
         out +
         ")\nsys.stdout.flush()\n"
         "sys.stderr.write(" +
         err +
         ")\nsys.stderr.flush()\n"
         "os._exit(" +
         std::to_string(status) + ")\n";
}

TEST(RunPythonModel, OutcomesByHowTheRunnerEnds) {
  if (!test_support::python3_available()) GTEST_SKIP() << test_support::kNoPython;
  quilm::test_support::TempTree tree;
  FakeRunnerEnv python(tree / "runs.log");
  using Outputs = std::vector<PythonModelOutput>;
  struct Case {
    std::string name;
    std::string model;
    Outputs outputs;
    std::optional<std::string> error;  // the message begins with it
    std::optional<std::uint32_t> line;
    // Only a runner that never ends gets a short deadline: the interpreter itself may take over a
    // second to start on a busy machine.
    bool short_deadline = false;
  };
  const auto none = std::nullopt;
  const std::vector<Case> cases = {
      {"models in definition order",
       "@model\ndef orders():\n    return 'SELECT 1'\n\n@model(name='b')\ndef other():\n"
       "    return 'SELECT 2'\n",
       {{"orders", "SELECT 1"}, {"b", "SELECT 2"}},
       none,
       none},
      {"no models", "x = 1\n", {}, none, none},
      {"white space around the array", prints("'\\n [] \\n'"), {}, none, none},
      {"an extra member is dropped",
       prints(R"('[{"name":"a","sql":"s","description":"d"}]')"),
       {{"a", "s"}},
       none,
       none},
      {"text after the array",
       prints("'[] more'"),
       {},
       "Invalid JSON from Python model: parse error at line 1, column 4",
       none},
      {"element without sql",
       prints(R"('[{"name":"a"}]')"),
       {},
       "Invalid JSON from Python model: model 0: missing member \"sql\" at line 1, column 2",
       none},
      {"failure after a valid array",
       prints("'[]'", "'  broken\\n'", 1),
       {},
       "Python model execution failed: broken",
       none},
      {"failure without a word",
       prints("''", "''", 2),
       {},
       "Python model execution failed: ",
       none},
      // Only the end of a flood of error output is kept, and the message says so.
      {"error output cut",
       "import sys\nsys.stderr.write('x' * 200000)\nsys.exit(1)\n",
       {},
       "Python model execution failed: (" + std::to_string(200000 - kMaxErrorOutputBytes) +
           " bytes of error output cut) \u2026xxx",
       none},
      {"traceback",
       "import json\n\n\n\n\ndef f():\n    return 1 / 0\n\nf()\n",
       {},
       "Python model execution failed: Traceback (most recent call last):",
       7},
      {"never ends",
       "import time\ntime.sleep(60)\n",
       {},
       "Python model execution timed out after 1 s; the interpreter was stopped",
       none,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.short_deadline) {
      python.env().set("QUILM_PYTHON_TIMEOUT_MS", "1000");
    } else {
      python.env().unset("QUILM_PYTHON_TIMEOUT_MS");
    }
    const auto file = tree.file("models/gen.py", c.model);
    const PythonRunOutcome outcome =
        run_python_model(test_support::python3(), file, R"({"models":[]})", kFakeSdk);
    EXPECT_EQ(outcome.outputs, c.outputs);
    if (!c.error) {
      EXPECT_EQ(outcome.error, std::nullopt) << outcome.error->message;
      continue;
    }
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->path, file);
    EXPECT_THAT(outcome.error->message, StartsWith(*c.error));
    EXPECT_EQ(outcome.error->line, c.line);
  }
  // The whole message of a failure with nothing on standard error.
  python.env().unset("QUILM_PYTHON_TIMEOUT_MS");
  const auto silent = tree.file("models/silent.py", prints("''", "''", 2));
  EXPECT_EQ(run_python_model(test_support::python3(), silent, "{}", kFakeSdk).error->message,
            "Python model execution failed: ");
}

TEST(RunPythonModel, AnInterpreterThatCannotStartIsReported) {
  quilm::test_support::TempTree tree;
  const auto file = tree.file("models/gen.py", "@model\ndef a():\n    return ''\n");
  const PythonRunOutcome outcome = run_python_model("quilm-no-such-python", file, "{}", kFakeSdk);
  EXPECT_EQ(outcome, (PythonRunOutcome{{},
                                       PythonModelError{file,
                                                        "Failed to run Python: No such file or "
                                                        "directory (os error 2)",
                                                        std::nullopt}}));
}

// The runner reads the context on standard input, and imports from the model's own directory and
// from our PYTHONPATH.
TEST(RunPythonModel, TheRunnerGetsTheContextAndTheModulePath) {
  if (!test_support::python3_available()) GTEST_SKIP() << test_support::kNoPython;
  quilm::test_support::TempTree tree;
  FakeRunnerEnv python(tree / "runs.log");
  python.env().set("PYTHONPATH", (tree / "lib").string());
  tree.file("lib/shared.py", "SUFFIX = ' -- shared'\n");
  tree.file("models/helper.py", "PREFIX = 'SELECT '\n");
  const auto file = tree.file("models/gen.py",
                              "import json, helper, shared\n"
                              "@model\ndef ctx(context):\n"
                              "    return helper.PREFIX + json.dumps(context) + shared.SUFFIX\n");
  const std::string context = R"({"models":[{"name":"a","tags":["t"]}]})";
  const PythonRunOutcome outcome =
      run_python_model(test_support::python3(), file, context, kFakeSdk);
  ASSERT_EQ(outcome.error, std::nullopt) << outcome.error->message;
  ASSERT_EQ(outcome.outputs.size(), 1u);
  EXPECT_THAT(outcome.outputs[0].sql, HasSubstr(R"("tags": ["t"])"));
  EXPECT_THAT(outcome.outputs[0].sql, StartsWith("SELECT {"));
  EXPECT_THAT(outcome.outputs[0].sql, testing::EndsWith(" -- shared"));
  EXPECT_EQ(python.runs(), std::vector<std::string>{file.string()});
}

}  // namespace
}  // namespace quilm::python
