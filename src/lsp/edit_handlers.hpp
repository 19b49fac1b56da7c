// The handlers of the requests that propose changes to the user's files: code actions (quick
// fixes and CTE refactorings), prepare-rename and rename.
#pragma once

#include "lsp/server_state.hpp"
#include "lspfw/json.hpp"
#include "lspfw/protocol.hpp"

#include <asio/awaitable.hpp>

namespace quilm::lsp {

asio::awaitable<lspfw::Json> code_action(ServerState& state, lspfw::CodeActionParams params);

}  // namespace quilm::lsp
