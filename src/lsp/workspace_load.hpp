// Loading the editor's workspace at `initialize`: every project below every workspace folder is
// registered with its sources file, the SQL files directly in its scan directories (whole or by
// section) and the SQL its Python models produce; the `Workspace` input then lists them all.
// Nothing is sent to the editor: problems go to the load report, failed Python models to
// `python_diagnostics`, and `initialized` reports both.
//
// A project, scan directory or file reached twice (nested or repeated workspace folders, a scan
// path listed twice) is loaded once, where it is first reached.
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
