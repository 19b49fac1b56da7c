// Publication of diagnostics. Nothing is stored: each publication reads a document's diagnostics
// afresh through the analysis side (src/analysis/diagnostics.hpp), recounts their positions in the
// unit agreed with the editor and converts them to the protocol's form, all on a worker over one
// snapshot (the text and the diagnostics belong together), and sends them. A multi-model file is
// published as one document whose list joins its sections' lists, each shifted down to the host
// file's lines.
#pragma once

#include "analysis/diagnostics.hpp"
#include "base/line_index.hpp"
#include "db/database.hpp"
#include "lsp/server_state.hpp"
#include "lspfw/protocol.hpp"

#include <asio/awaitable.hpp>

namespace asio {
class thread_pool;
}

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quilm::lsp {

// Recounts the ranges of one file's diagnostics from the server's positions into the editor's lines
// and `encoding`, over the file's line index; the locations of expansion frames over the index of
// the file each names (left as they are when that file is not registered).
void recount_positions(const db::Database& snapshot, const LineIndex& lines,
                       std::vector<db::Diagnostic>& diagnostics, PositionEncoding encoding);

// The protocol form of a document's diagnostics: each path's recounted over its text in
// `encoding`, then shifted down by the line its text begins on.
std::vector<lspfw::Diagnostic> to_protocol(const db::Database& snapshot,
                                           std::vector<analysis::PathDiagnostics> found,
                                           PositionEncoding encoding);

// What the editor receives for one document: the diagnostics of `path`, or, when `segments` is set,
// those of each section shifted by its first line; positions counted in `encoding`. At most
// `limit`, the first ones; `left_out` counts the others.
struct DocumentPublication {
  std::vector<lspfw::Diagnostic> diagnostics;
  std::size_t left_out = 0;
};
DocumentPublication document_diagnostics(const db::Database& snapshot,
                                         const std::filesystem::path& path,
                                         const std::optional<std::vector<ModelSegment>>& segments,
                                         PositionEncoding encoding,
                                         std::size_t limit = analysis::kPublishedDiagnosticsLimit);

// Helpers beside the first check after a load (whose work reads every file's parse and
// signatures): they compute what rests on each file alone, over `snapshot`'s revision, on up to
// five of `workers` (fewer on small machines, none for fewer than 64 files), and the check finds it
// memoised. Each takes its own snapshot of `handle` (which holds no revision) when it starts, and
// does nothing when the revision has moved on; a write cancels them.
void start_warm_up(asio::thread_pool& workers, const db::Database& snapshot,
                   const db::Database& handle);

// Publishes the document's diagnostics on the URI exactly as given, without a version; an empty
// list clears them. A document with more than 10,000 publishes its first 10,000, and an info log
// line says how many were left out. Nothing is sent for a URI that names no file (the editor is
// told so). An
// evaluation cancelled by a write runs again on the new revision, unless the write was an edit of
// this document, which publishes it itself: then, as when such an edit comes while the evaluation
// runs, nothing is sent. `edit` is the document's edit number (edit_generation) when an edit asks
// for the publication; otherwise the number it has now.
asio::awaitable<void> publish_file_diagnostics(ServerState& state, const std::string& uri,
                                               std::optional<std::uint64_t> edit = std::nullopt);

// Publishes every known file that is neither a section nor the SQL of a Python model, in order,
// then every multi-model host file: real files only, never a virtual path. One evaluation per
// document, so edits and other messages are handled between two. A later refresh supersedes this
// one: it then stops at its next evaluation or document (sending nothing more), and returns.
asio::awaitable<void> refresh_all_diagnostics(ServerState& state);

// Asks for a new refresh, whose number it gives: the one under way stops at its next step.
std::uint64_t supersede_refresh(ServerState& state);
// Runs refresh number `refresh` (from supersede_refresh) as a task of its own on the handler
// thread, so the caller returns at once and the messages after it are handled while it runs.
// Without a runtime (a handler tested alone) it runs in place.
asio::awaitable<void> start_refresh(std::shared_ptr<ServerState> state, std::uint64_t refresh);

}  // namespace quilm::lsp
