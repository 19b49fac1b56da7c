// Documents at the protocol edge: the conversion of a document URI into the path the analysis side
// keys it by, and the lookup of a host file's section with the `file_segments` lock taken around
// the analysis side's operation (src/analysis/documents.hpp).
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

// The path of a file URI. For any other URI the editor is told "Cannot process non-file URI: {uri}"
// as a warning, and the result is none.
asio::awaitable<std::optional<std::filesystem::path>> uri_to_path(ServerState& state,
                                                                  const std::string& uri);

// The section of a multi-model host file that holds `line`: its virtual path and the line relative
// to the section's start. None for a file without sections or a line before the first section.
asio::awaitable<std::optional<std::pair<std::filesystem::path, std::uint32_t>>> segment_at_position(
    ServerState& state, const std::filesystem::path& host_path, std::uint32_t line);

}  // namespace quilm::lsp
