#include "lsp/publish.hpp"

#include "db/checks.hpp"
#include "base/line_index.hpp"
#include "incremental/engine.hpp"
#include "lsp/diagnostic_convert.hpp"
#include "lsp/documents.hpp"
#include "lspfw/uri.hpp"

#include <unordered_set>
#include <utility>
#include <variant>

namespace quilm::lsp {

void recount_positions(const db::Database& snapshot, std::string_view text,
                       std::vector<db::Diagnostic>& diagnostics, PositionEncoding encoding) {
  if (encoding == PositionEncoding::ScalarValue || diagnostics.empty()) return;
  const LineIndex lines(text);
  for (db::Diagnostic& diagnostic : diagnostics) {
    diagnostic.range = lines.convert(diagnostic.range, PositionEncoding::ScalarValue, encoding);
    auto* expansions =
        diagnostic.data ? std::get_if<db::ExpansionFrames>(&*diagnostic.data) : nullptr;
    if (!expansions) continue;
    for (db::ExpansionFrame& frame : expansions->frames) {
      if (!frame.file || !frame.range) continue;
      const std::optional<db::SourceFile> file = snapshot.find_source_file(*frame.file);
      if (!file) continue;
      const std::shared_ptr<const std::string> frame_text = snapshot.text(*file);
      frame.range =
          LineIndex(*frame_text).convert(*frame.range, PositionEncoding::ScalarValue, encoding);
    }
  }
}

namespace {

// The protocol diagnostics of one registered path, its lines moved down by `line_shift`.
void append_path_diagnostics(const db::Database& snapshot, const std::filesystem::path& path,
                             std::uint32_t line_shift, PositionEncoding encoding,
                             std::vector<lspfw::Diagnostic>& out) {
  std::vector<db::Diagnostic> diagnostics = file_diagnostics(snapshot, path);
  if (diagnostics.empty()) return;
  // A section's text is whole lines of its host's text, so counting over it gives the host's
  // characters.
  const std::optional<db::SourceFile> file = snapshot.find_source_file(path);
  recount_positions(snapshot, *snapshot.text(*file), diagnostics, encoding);
  for (const db::Diagnostic& diagnostic : diagnostics) {
    lspfw::Diagnostic converted = to_lsp_diagnostic(diagnostic);
    converted.range.start.line = shifted_line(converted.range.start.line, line_shift);
    converted.range.end.line = shifted_line(converted.range.end.line, line_shift);
    out.push_back(std::move(converted));
  }
}

}  // namespace

std::vector<db::Diagnostic> file_diagnostics(const db::Database& snapshot,
                                             const std::filesystem::path& path) {
  const std::optional<db::SourceFile> file = snapshot.find_source_file(path);
  if (!file) return {};
  const std::optional<db::Workspace> workspace = snapshot.workspace();
  if (!workspace) return {};
  std::vector<db::Diagnostic> diagnostics = db::check_file_diagnostics(snapshot, *file, *workspace);
  std::vector<db::Diagnostic> type_diagnostics =
      db::check_type_diagnostics(snapshot, *file, *workspace);
  diagnostics.insert(diagnostics.end(), std::make_move_iterator(type_diagnostics.begin()),
                     std::make_move_iterator(type_diagnostics.end()));
  return diagnostics;
}

std::vector<lspfw::Diagnostic> document_diagnostics(
    const db::Database& snapshot, const std::filesystem::path& path,
    const std::optional<std::vector<ModelSegment>>& segments, PositionEncoding encoding) {
  std::vector<lspfw::Diagnostic> out;
  if (!segments) {
    append_path_diagnostics(snapshot, path, 0, encoding, out);
    return out;
  }
  for (const ModelSegment& segment : *segments) {
    append_path_diagnostics(snapshot, segment.virtual_path, segment.start_line, encoding, out);
  }
  return out;
}

asio::awaitable<void> publish_file_diagnostics(ServerState& state, const std::string& uri) {
  const std::optional<std::filesystem::path> path = co_await uri_to_path(state, uri);
  if (!path) co_return;
  std::optional<std::vector<ModelSegment>> segments;
  {
    auto file_segments = co_await state.file_segments->lock();
    if (auto entry = file_segments->find(*path); entry != file_segments->end())
      segments = entry->second;
  }
  const PositionEncoding encoding = state.position_encoding.load();
  std::vector<lspfw::Diagnostic> diagnostics;
  for (;;) {
    // The snapshot lives only while the checks run: never across a suspension.
    db::Database snapshot = co_await db_snapshot(state);
    try {
      diagnostics = document_diagnostics(snapshot, *path, segments, encoding);
      break;
    } catch (const inc::Cancelled&) {
      // An input changed on another thread while the checks ran: read them again.
    }
  }
  lspfw::PublishDiagnosticsParams params{uri, std::move(diagnostics), std::nullopt};
  co_await state.client.publish_diagnostics(std::move(params));
}

asio::awaitable<void> refresh_all_diagnostics(ServerState& state) {
  std::vector<std::filesystem::path> known;
  {
    auto known_files = co_await state.known_files->lock();
    known = *known_files;
  }
  std::vector<std::filesystem::path> hosts;
  std::unordered_set<std::filesystem::path, PathHash> section_paths;
  {
    auto file_segments = co_await state.file_segments->lock();
    for (const auto& [host, segments] : *file_segments) {
      hosts.push_back(host);
      for (const ModelSegment& segment : segments) section_paths.insert(segment.virtual_path);
    }
  }
  for (const std::filesystem::path& path : known) {
    if (section_paths.contains(path)) continue;
    if (std::optional<std::string> uri = lspfw::path_to_file_uri(path))
      co_await publish_file_diagnostics(state, *uri);
  }
  for (const std::filesystem::path& host : hosts) {
    if (std::optional<std::string> uri = lspfw::path_to_file_uri(host))
      co_await publish_file_diagnostics(state, *uri);
  }
}

}  // namespace quilm::lsp
