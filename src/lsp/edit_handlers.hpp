// The handlers of the requests that propose changes to the user's files: code actions (quick
// fixes and CTE refactorings), prepare-rename and rename. Edits touch only files in the workspace
// folders and projects, and the document the request came from: an action that would reach
// further is left out.
#pragma once

#include "lsp/server_state.hpp"
#include "lspfw/json.hpp"
#include "lspfw/protocol.hpp"

#include <asio/awaitable.hpp>

#include <memory>

namespace quilm::lsp {

// In the shapes the editor declared it applies: an action whose file operation it does not carry
// out ("Create model" where it creates no file) is left out.
asio::awaitable<lspfw::Json> code_action(std::shared_ptr<ServerState> state,
                                         lspfw::CodeActionParams params);

// Null, or the range of the name under the cursor with its text as placeholder.
asio::awaitable<lspfw::Json> prepare_rename(ServerState& state,
                                            lspfw::TextDocumentPositionParams params);

// A new name that is no plain SQL identifier is answered with the error -32602; a rename that would
// replace another model's file, move a model that no file of its own holds, or move a file outside
// the workspace, or move a file where the editor does not rename files, with -32803 (other edits
// outside the workspace are left out). A model's file that moves is taken in under its new path
// once the disk shows the move made (model_moves.hpp).
asio::awaitable<lspfw::Json> rename(std::shared_ptr<ServerState> state, lspfw::RenameParams params);

}  // namespace quilm::lsp
