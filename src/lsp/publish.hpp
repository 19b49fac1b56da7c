// Publication of diagnostics. Nothing is stored: each publication reads a file's diagnostics afresh
// from a database snapshot (what `check_file_diagnostics` and then `check_type_diagnostics`
// accumulated), converts them to the protocol's form and sends them. A multi-model file is
// published as one document whose list joins its sections' lists, each shifted down to the host
// file's lines.
#pragma once

#include "db/database.hpp"
#include "lsp/server_state.hpp"
#include "lspfw/protocol.hpp"

#include <asio/awaitable.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quilm::lsp {

// The diagnostics of one registered path (a file's own or a section's virtual path), with ranges in
// Unicode scalar values over that path's text. Empty when the path has no record or no workspace
// has been set.
std::vector<db::Diagnostic> file_diagnostics(const db::Database& snapshot,
                                             const std::filesystem::path& path);

// Recounts the ranges of one file's diagnostics from Unicode scalar values into `encoding`, over
// the file's text; the locations of expansion frames over the text of the file each names (left as
// they are when that file is not registered).
void recount_positions(const db::Database& snapshot, std::string_view text,
                       std::vector<db::Diagnostic>& diagnostics, PositionEncoding encoding);

// What the editor receives for one document: the diagnostics of `path`, or, when `segments` is set,
// those of each section shifted by its first line; positions counted in `encoding`.
std::vector<lspfw::Diagnostic> document_diagnostics(
    const db::Database& snapshot, const std::filesystem::path& path,
    const std::optional<std::vector<ModelSegment>>& segments, PositionEncoding encoding);

// Publishes the document's diagnostics on the URI exactly as given, without a version; an empty
// list clears them. Nothing is sent for a URI that names no file (the editor is told so).
asio::awaitable<void> publish_file_diagnostics(ServerState& state, const std::string& uri);

// Publishes every known file that is not a section, in order, then every multi-model host file.
asio::awaitable<void> refresh_all_diagnostics(ServerState& state);

}  // namespace quilm::lsp
