// The model files renames move. The rename's answer carries the move, but the editor may decline
// it, fail to apply it, or apply it later: the server keeps the model under its old path until the
// disk shows the move made (the old path gone, the new one there), looked at on the editor's next
// opening, change or closing of a document, watched-file event, rename or code action, so its
// view and the later edits it answers always name the files that are there.
#pragma once

#include "lsp/server_state.hpp"
#include "runtime/async_mutex.hpp"

#include <asio/awaitable.hpp>

#include <cstddef>
#include <memory>

namespace quilm::lsp {

// The number of answered moves kept waiting to be seen made: a move never made (declined) is
// dropped once this many newer ones were answered.
inline constexpr std::size_t kExpectedMovesKept = 16;
// The looks at the disk an answered move is waited for: editors make the move as they apply the
// edit, before the changes that follow it, so one not made by then was declined (and each look
// costs every edit a trip to the blocking pool).
inline constexpr unsigned kExpectedMoveLooks = 32;

// Notes a move a rename answered (the latest of a file replaces an older one). Handler thread.
void expect_model_move(ServerState& state, ExpectedMove move);

using HostGuard = runtime::Guarded<analysis::AnalysisHost>::Guard;

// Takes in the expected moves the disk shows made, with the host held by the caller (the disk is
// looked at on the blocking pool); true when any was, and the documents' diagnostics may change.
asio::awaitable<bool> take_in_model_moves(ServerState& state, HostGuard& host);

// The same, taking the host itself, and then publishing every document again when a move was taken
// in: for the requests and notifications that store no text themselves.
asio::awaitable<void> settle_model_moves(std::shared_ptr<ServerState> state);

}  // namespace quilm::lsp
