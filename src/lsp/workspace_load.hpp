// Loading the editor's workspace at `initialize`: the workspace folders' URIs become paths, the
// analysis host loads them as one change, and what it found beside the host is handed to the
// server state's fields. Nothing is sent to the editor: `initialized` reports the load report and
// publishes the failed Python models.
#pragma once

#include "lsp/server_state.hpp"
#include "lspfw/protocol.hpp"

#include <asio/awaitable.hpp>

#include <optional>
#include <vector>

namespace quilm::lsp {

// Holds `host` for the whole load (one change); then takes the other fields one at a time and sets
// `load_report`. Without folders only the (emptied) workspace and an empty
// report change.
asio::awaitable<void> load_workspace(
    ServerState& state, const std::optional<std::vector<lspfw::WorkspaceFolder>>& folders);

}  // namespace quilm::lsp
