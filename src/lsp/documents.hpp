// Documents at the protocol edge: the conversion of a document URI into the path the analysis side
// keys it by, and the registration of a SQL file and the lookup of a host file's section with the
// `file_segments` lock taken around the analysis side's operations (src/analysis/documents.hpp).
#pragma once

#include "db/database.hpp"
#include "lsp/server_state.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace quilm::lsp {

using analysis::FileRegistration;

// The path of a file URI. For any other URI the editor is told "Cannot process non-file URI: {uri}"
// as a warning, and the result is none.
asio::awaitable<std::optional<std::filesystem::path>> uri_to_path(ServerState& state,
                                                                  const std::string& uri);

// Registers one SQL file's text in `db` (the caller holds the `db` lock and passes what it guards)
// and records its sections in `file_segments`.
asio::awaitable<FileRegistration> update_file_models(ServerState& state, db::Database& db,
                                                     const std::filesystem::path& path,
                                                     const std::string& text,
                                                     const std::filesystem::path& project_root);

// The section of a multi-model host file that holds `line`: its virtual path and the line relative
// to the section's start. None for a file without sections or a line before the first section.
asio::awaitable<std::optional<std::pair<std::filesystem::path, std::uint32_t>>> segment_at_position(
    ServerState& state, const std::filesystem::path& host_path, std::uint32_t line);

}  // namespace quilm::lsp
