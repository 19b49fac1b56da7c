#include "lsp/document_sync.hpp"

#include "analysis/analysis_host.hpp"
#include "lsp/tests/run_awaitable.hpp"
#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quilm::lsp {
namespace {

namespace fs = std::filesystem;

// A project nested in another: a file of the inner one belongs to the inner one, whichever order
// the roots were found in.
TEST(DocumentSync, AFileOfANestedProjectBelongsToTheDeepestRoot) {
  const fs::path outer = "/ws/outer";
  const fs::path inner = "/ws/outer/inner";
  for (const std::vector<fs::path>& roots :
       {std::vector<fs::path>{outer, inner}, std::vector<fs::path>{inner, outer}}) {
    runtime::Runtime runtime(1, 1);
    auto state = server_state_new(lspfw::Client{});
    state->runtime = &runtime;
    analysis::WorkspaceView view;
    view.project_roots = roots;
    *state->host->lock_blocking() = analysis::AnalysisHost(std::move(view));
    const std::string uri = "file:///ws/outer/inner/models/a.sql";
    test_support::run(
        did_open(state, lspfw::DidOpenTextDocumentParams{{uri, "sql", 1, "SELECT 1"}}));
    test_support::run(did_open(state, lspfw::DidOpenTextDocumentParams{
                                           {"file:///ws/outer/inner/notes.txt", "", 1, "x"}}));
    auto host = state->host->lock_blocking();
    const db::Database& database = host->database();
    EXPECT_EQ(*database.project_root(*database.find_source_file("/ws/outer/inner/models/a.sql")),
              inner);
    EXPECT_EQ(*database.project_root(*database.find_source_file("/ws/outer/inner/notes.txt")),
              inner);
  }
}

}  // namespace
}  // namespace quilm::lsp
