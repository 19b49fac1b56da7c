// Keeping the database in step with the editor's buffers: every opened or changed document's full
// text is stored (as a file, as the sections of a multi-model file, or as a project's sources file)
// and its diagnostics are published at once. No debounce; the one background task is the refresh
// of every document after a sources file is stored, superseded by the next one.
#pragma once

#include "lsp/server_state.hpp"
#include "lspfw/protocol.hpp"

#include <asio/awaitable.hpp>

#include <memory>
#include <string>
#include <vector>

namespace quilm::lsp {

asio::awaitable<void> did_open(std::shared_ptr<ServerState> state,
                               lspfw::DidOpenTextDocumentParams params);
// Applies the content changes in order to the document's text and stores the result: a change
// without a range replaces the text, one with a range replaces that range (in the position unit
// agreed with the editor). A change without any does nothing; a ranged change of a document never
// opened has no text to apply to, and is told in the log.
asio::awaitable<void> did_change(std::shared_ptr<ServerState> state,
                                 lspfw::DidChangeTextDocumentParams params);

// Forgets the document's version and text (its edits are then those of a file on disk) and takes
// it off the open documents published again; a model file the disk shows gone leaves the
// workspace.
asio::awaitable<void> did_close(std::shared_ptr<ServerState> state,
                                lspfw::DidCloseTextDocumentParams params);

// The text after `changes`, applied in order to `text`: a full text replaces it, a ranged change
// replaces its range, positions counted in `encoding` on the editor's lines (a place past a line's
// end is its end, past the last line the text's end; a range ending before it starts is empty).
std::string apply_content_changes(std::string text,
                                  std::vector<lspfw::TextDocumentContentChangeEvent> changes,
                                  PositionEncoding encoding);

}  // namespace quilm::lsp
