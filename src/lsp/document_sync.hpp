// Keeping the database in step with the editor's buffers: every opened or changed document's full
// text is stored (as a file, as the sections of a multi-model file, or as a project's sources file)
// and its diagnostics are published at once. No debounce; the one background task is the refresh
// of every document after a sources file is stored, superseded by the next one.
#pragma once

#include "lsp/server_state.hpp"
#include "lspfw/protocol.hpp"

#include <asio/awaitable.hpp>

#include <memory>

namespace quilm::lsp {

asio::awaitable<void> did_open(std::shared_ptr<ServerState> state,
                               lspfw::DidOpenTextDocumentParams params);
// Stores the text of the first content change; a change without any does nothing.
asio::awaitable<void> did_change(std::shared_ptr<ServerState> state,
                                 lspfw::DidChangeTextDocumentParams params);

// Forgets the document's version: its edits are then those of a file on disk.
asio::awaitable<void> did_close(std::shared_ptr<ServerState> state,
                                lspfw::DidCloseTextDocumentParams params);

}  // namespace quilm::lsp
