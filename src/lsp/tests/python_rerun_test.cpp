// The re-execution task's ordering: a run that finds a newer run of its file started drops its
// result. Without an interpreter every run ends at once with the file's error, which is enough to
// see whether a result was applied.
#include "lsp/python_rerun.hpp"

#include "analysis/analysis_host.hpp"
#include "base/tests/scoped_env.hpp"
#include "base/tests/temp_tree.hpp"
#include "lsp/tests/run_awaitable.hpp"
#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

namespace quilm::lsp {
namespace {

namespace fs = std::filesystem;

TEST(RerunPythonModels, ARunOvertakenByANewerOneDropsItsResult) {
  quilm::test_support::TempTree tree;
  quilm::test_support::ScopedEnv env;
  env.set("PATH", (tree / "no-bin").string()).unset("QUILM_PYTHON");
  runtime::Runtime runtime(1, 1);
  auto state = server_state_new(lspfw::Client{});
  state->runtime = &runtime;
  // On disk: a file gone is not run, its models go.
  const fs::path file = tree.file("models/gen.py", "@model\ndef gen():\n    return 'SELECT 1'\n");
  state->host->lock_blocking()->python_runs().start(file);
  state->host->lock_blocking()->python_runs().start(file);

  test_support::run(rerun_python_models(state, file, tree.root(), "{}", 1));
  EXPECT_TRUE(state->host->lock_blocking()->python_errors().empty());

  test_support::run(rerun_python_models(state, file, tree.root(), "{}", 2));
  const auto diagnostics = state->host->lock_blocking()->python_errors();
  ASSERT_EQ(diagnostics.size(), 1u);
  // Placed by the analysis, at the start of the file: the error names no line.
  analysis::EditorDiagnostic expected;
  expected.message = "Python interpreter not found";
  expected.source = analysis::DiagnosticSource::PythonRun;
  EXPECT_EQ(diagnostics.at(file), std::vector<analysis::EditorDiagnostic>{expected});
}

}  // namespace
}  // namespace quilm::lsp
