// Documents at the protocol edge: the conversion of a document URI into the path the analysis side
// keys it by.
#pragma once

#include "lsp/server_state.hpp"

#include <asio/awaitable.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace quilm::lsp {

// The path of a file URI. For any other URI the editor is told "Cannot process non-file URI: {uri}"
// as a warning, and the result is none.
asio::awaitable<std::optional<std::filesystem::path>> uri_to_path(ServerState& state,
                                                                  const std::string& uri);

}  // namespace quilm::lsp
