#include "lsp/publish.hpp"

#include "lsp/documents.hpp"
#include "lsp/tests/run_awaitable.hpp"
#include "runtime/runtime.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

namespace quilm::lsp {
namespace {

using Placed = std::tuple<std::string, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>;

using analysis::FileSegments;
using analysis::ModelSegment;

// The analysis of `db` with these sections, counting in `encoding`.
analysis::Analysis analysis_of(const db::Database& db, FileSegments segments,
                               PositionEncoding encoding) {
  analysis::WorkspaceView view;
  view.segments = std::move(segments);
  return analysis::Analysis(db, std::make_shared<const analysis::WorkspaceView>(std::move(view)),
                            encoding);
}

// The publication of the document `path`, with `segments` as its sections when set.
DocumentPublication document_diagnostics(const db::Database& db, const std::filesystem::path& path,
                                         const std::optional<std::vector<ModelSegment>>& segments,
                                         PositionEncoding encoding,
                                         std::size_t limit = analysis::kPublishedDiagnosticsLimit) {
  FileSegments file_segments;
  if (segments) file_segments[path] = *segments;
  return lsp::document_diagnostics(analysis_of(db, std::move(file_segments), encoding), path,
                                   limit);
}

std::vector<Placed> placed(const std::vector<lspfw::Diagnostic>& diagnostics) {
  std::vector<Placed> out;
  for (const lspfw::Diagnostic& d : diagnostics) {
    out.emplace_back(d.message, d.range.start.line, d.range.start.character, d.range.end.line,
                     d.range.end.character);
  }
  return out;
}

// One file whose parse error follows astral and two-byte characters, counted in either unit, alone
// and as the second section of a multi-model file.
TEST(DocumentDiagnostics, SectionsShiftToHostLinesAndCountInTheAgreedUnit) {
  const std::string body =
      "SELECT '\xF0\x9F\x98\x80' AS a,\n  '\xC3\xA9\xF0\x9F\x98\x80' + ) FROM t";
  const std::string host_text = "--- name: a ---\n---\nSELECT 1\n--- name: b ---\n---\n" + body;
  const std::filesystem::path host = "/p/models/multi.sql";
  const std::filesystem::path single = "/p/models/single.sql";

  db::Database db;
  db.upsert_source_file(single, body, "/p");
  FileSegments file_segments;
  analysis::register_sql_file(db, file_segments, host, host_text, "/p");
  const std::vector<ModelSegment> segments = file_segments.at(host);
  std::vector<db::SourceFile> files = {*db.find_source_file(single),
                                       *db.find_source_file(segments[0].virtual_path()),
                                       *db.find_source_file(segments[1].virtual_path())};
  db.set_workspace(files, {});

  const std::string error = "Expected expression, found RPAREN";
  struct Case {
    std::filesystem::path path;
    std::optional<std::vector<ModelSegment>> segments;
    PositionEncoding encoding;
    Placed expected;
  };
  const std::vector<Case> cases = {
      {single, std::nullopt, PositionEncoding::ScalarValue, {error, 1, 9, 1, 10}},
      {single, std::nullopt, PositionEncoding::Utf16, {error, 1, 10, 1, 11}},
      {host, segments, PositionEncoding::ScalarValue, {error, 6, 9, 6, 10}},
      {host, segments, PositionEncoding::Utf16, {error, 6, 10, 6, 11}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string() + (c.encoding == PositionEncoding::Utf16 ? " utf-16" : " utf-32"));
    EXPECT_EQ(placed(document_diagnostics(db, c.path, c.segments, c.encoding).diagnostics),
              std::vector<Placed>{c.expected});
  }

  // A host with an empty list of sections publishes nothing of its own text.
  EXPECT_TRUE(document_diagnostics(db, host, std::vector<ModelSegment>{}, PositionEncoding::Utf16)
                  .diagnostics.empty());
  EXPECT_TRUE(
      document_diagnostics(db, "/p/models/unknown.sql", std::nullopt, PositionEncoding::Utf16)
          .diagnostics.empty());
}

// The first diagnostics in publication order, across sections, and a count of the others.
TEST(DocumentDiagnostics, APublicationCarriesTheFirstOnesUpToItsLimit) {
  db::Database db;
  FileSegments file_segments;
  const std::filesystem::path host = "/p/models/multi.sql";
  analysis::register_sql_file(
      db, file_segments, host,
      "--- name: a ---\n---\nSELECT 1; ; ;\n--- name: b ---\n---\nSELECT 2; ; ;\n", "/p");
  const std::vector<ModelSegment> segments = file_segments.at(host);
  db.set_workspace({*db.find_source_file(segments[0].virtual_path()),
                    *db.find_source_file(segments[1].virtual_path())},
                   {});
  const DocumentPublication four =
      document_diagnostics(db, host, segments, PositionEncoding::Utf16, 4);
  EXPECT_EQ(placed(four.diagnostics), (std::vector<Placed>{
                                          {"Unexpected character: ';'", 2, 8, 2, 9},
                                          {"Unexpected character: ';'", 2, 10, 2, 11},
                                          {"Unexpected character: ';'", 2, 12, 2, 13},
                                          {"Unexpected character: ';'", 5, 8, 5, 9},
                                      }));
  EXPECT_EQ(four.left_out, 2u);
  EXPECT_EQ(document_diagnostics(db, host, segments, PositionEncoding::Utf16).left_out, 0u);
}

// Warm-up helpers queued behind busy workers hold no revision: with two workers, both waiting in
// their own snapshot for a write, the write is granted (a helper holding its snapshot while queued
// would keep it waiting for ever), and the helpers, run after it, leave the new revision alone.
TEST(WarmUp, AWriteIsGrantedWhileEveryWorkerWaitsForIt) {
  using namespace std::chrono_literals;
  runtime::Runtime runtime(2, 1);
  db::Database db;
  std::vector<db::SourceFile> files;
  for (int i = 0; i < 100; ++i) {
    const std::filesystem::path path = "/p/models/m" + std::to_string(i) + ".sql";
    db.upsert_source_file(path, "SELECT 1 AS id", "/p");
    files.push_back(*db.find_source_file(path));
  }
  db.set_workspace(files, {});

  std::promise<void> go;
  std::shared_future<void> going = go.get_future().share();
  std::atomic<int> snapshots_taken{0};
  for (int worker = 0; worker < 2; ++worker) {
    asio::post(runtime.workers(), [handle = db.clone(), going, &snapshots_taken] {
      going.wait();
      const db::Database snapshot = inc::snapshot(handle);
      ++snapshots_taken;
    });
  }
  {
    const auto view = std::make_shared<const analysis::WorkspaceView>();
    const analysis::Analysis check(inc::snapshot(db.clone()), view, PositionEncoding::Utf16);
    start_warm_up(runtime.workers(), check,
                  analysis::AnalysisHandle(db.clone(), view, PositionEncoding::Utf16),
                  "/p/models/m99.sql");
  }  // the check is over; its helpers wait in the queue

  std::promise<void> ready;
  std::future<void> granted = ready.get_future();
  std::optional<inc::WriteRequest> write;
  write.emplace(db, [&ready] { ready.set_value(); });
  go.set_value();  // both workers now take snapshots, which wait for the write
  const bool was_granted = granted.wait_for(60s) == std::future_status::ready;
  EXPECT_TRUE(was_granted) << "the write waits for helpers that no worker can run";
  if (was_granted) {
    inc::WriteAccess access = write->take();
    db.upsert_source_file("/p/models/m0.sql", "SELECT 2 AS id", "/p");
  }
  write.reset();  // withdrawn when it was never granted, so the workers go on
  runtime.shutdown();
  EXPECT_EQ(snapshots_taken.load(), 2);
}

}  // namespace
}  // namespace quilm::lsp
