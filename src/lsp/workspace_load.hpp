// Loading the editor's workspace at `initialize`: the workspace folders' URIs become paths, the
// analysis side loads them (src/analysis/workspace_load.hpp), and what it found is handed to the
// server state's fields. Nothing is sent to the editor: `initialized` reports the load report and
// publishes the failed Python models.
#pragma once

#include "lsp/server_state.hpp"
#include "lspfw/protocol.hpp"

#include <asio/awaitable.hpp>

#include <optional>
#include <vector>

namespace quilm::lsp {

// Holds `db` for the whole load and takes the other fields one at a time inside it; sets
// `load_report` after releasing `db`. Without folders only the (emptied) workspace and an empty
// report change.
asio::awaitable<void> load_workspace(
    ServerState& state, const std::optional<std::vector<lspfw::WorkspaceFolder>>& folders);

}  // namespace quilm::lsp
