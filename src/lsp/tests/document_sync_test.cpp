#include "lsp/document_sync.hpp"

#include "analysis/analysis_host.hpp"
#include "lsp/tests/run_awaitable.hpp"
#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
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

// A document above the file cap is analysed as an empty file, as the load leaves out such a file
// on disk; once it is back under the cap, its text is analysed again.
TEST(DocumentSync, ADocumentAboveTheFileCapIsAnalysedAsEmpty) {
  runtime::Runtime runtime(1, 1);
  auto state = server_state_new(lspfw::Client{});
  state->runtime = &runtime;
  analysis::WorkspaceView view;
  view.project_roots = {"/ws"};
  *state->host->lock_blocking() = analysis::AnalysisHost(std::move(view));
  const std::string uri = "file:///ws/models/big.sql";
  const auto text = [&] {
    auto host = state->host->lock_blocking();
    const db::Database& database = host->database();
    return *database.text(*database.find_source_file("/ws/models/big.sql"));
  };
  std::string big = "SELECT 1 AS id\n";
  big.resize(64 * 1024 * 1024 + 1, ' ');  // one byte over the file cap
  test_support::run(did_open(state, lspfw::DidOpenTextDocumentParams{{uri, "sql", 1, big}}));
  EXPECT_EQ(text(), "");
  test_support::run(did_change(
      state, lspfw::DidChangeTextDocumentParams{{uri, 2}, {{std::nullopt, "SELECT 2"}}}));
  EXPECT_EQ(text(), "SELECT 2");
}

// The versions a worker read stay as they were while later opens, edits and closes are recorded.
TEST(DocumentSync, VersionsReadBeforeAChangeStayAsRead) {
  auto state = server_state_new(lspfw::Client{});
  set_document_version(*state, "/p/a.sql", 1);
  const auto first = state->version_board->read();
  set_document_version(*state, "/p/a.sql", 2);
  set_document_version(*state, "/p/b.sql", 7);
  const auto second = state->version_board->read();
  set_document_version(*state, "/p/a.sql", std::nullopt);
  const auto third = state->version_board->read();
  using Versions = PathMap<std::int32_t>;
  EXPECT_EQ(*first, (Versions{{"/p/a.sql", 1}}));
  EXPECT_EQ(*second, (Versions{{"/p/a.sql", 2}, {"/p/b.sql", 7}}));
  EXPECT_EQ(*third, (Versions{{"/p/b.sql", 7}}));
  EXPECT_EQ(*third, state->document_versions);
}

// Content changes on the editor's lines, in its unit: each case one change on `text`.
TEST(DocumentSync, ContentChangesApplyAtTheirRangesOnTheEditorsLines) {
  struct Case {
    const char* name;
    std::string text;
    lspfw::Range range;
    PositionEncoding encoding;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"within a line", "select a\nfrom b", {{1, 5}, {1, 6}}, PositionEncoding::Utf16,
       "select a\nfrom X"},
      {"across a CRLF", "ab\r\ncd", {{0, 1}, {1, 1}}, PositionEncoding::Utf16, "aXd"},
      {"a lone carriage return ends a line", "ab\rcd", {{1, 0}, {1, 1}}, PositionEncoding::Utf16,
       "ab\rXd"},
      {"past a line's end: its end", "ab\ncd", {{0, 9}, {0, 9}}, PositionEncoding::Utf16,
       "abX\ncd"},
      {"past the last line: the text's end", "ab", {{5, 0}, {6, 0}}, PositionEncoding::Utf16,
       "abX"},
      {"an end before the start: an insertion", "abcd", {{0, 3}, {0, 1}},
       PositionEncoding::Utf16, "abcXd"},
      {"UTF-16 units after an astral character", "\xF0\x9F\x98\x80" "ab", {{0, 3}, {0, 4}},
       PositionEncoding::Utf16, "\xF0\x9F\x98\x80" "aX"},
      {"scalar values after an astral character", "\xF0\x9F\x98\x80" "ab", {{0, 2}, {0, 3}},
       PositionEncoding::ScalarValue, "\xF0\x9F\x98\x80" "aX"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(apply_content_changes(c.text, {{c.range, "X"}}, c.encoding), c.expected) << c.name;
  }
  // In order: a full text replaces what came before it, a range applies to the text so far.
  EXPECT_EQ(apply_content_changes("old", {{std::nullopt, "abc"}, {lspfw::Range{{0, 1}, {0, 2}}, "X"},
                                          {std::nullopt, "new"}, {lspfw::Range{{0, 3}, {0, 3}}, "!"}},
                                  PositionEncoding::Utf16),
            "new!");
}

}  // namespace
}  // namespace quilm::lsp
