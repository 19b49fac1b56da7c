// The model files renames move. The rename's answer carries the move, but the editor may decline
// it, fail to apply it, or apply it later: the server keeps the model under its old path until the
// disk shows the move made (the old path gone, the new one there), looked at on the editor's next
// opening, change or closing of a document, watched-file event, rename or code action, so its
// view and the later edits it answers always name the files that are there.
//
// The messages the answer itself causes (the changes of the documents it edits, the closing and
// opening of the moved file, the watcher's events for it) never count against the move, however
// many there are: only the editor going on with other things for a while makes it a declined one,
// looked at again when a message names one of its paths. And whatever the bookkeeping says, a
// known SQL file the editor closes, or a watcher reports, that the disk shows gone leaves the
// workspace: no model resolves to a file that is not there.
#pragma once

#include "lsp/server_state.hpp"
#include "runtime/async_mutex.hpp"

#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace quilm::lsp {

// The number of answered moves kept waiting to be seen made: the oldest is dropped once this many
// newer ones were answered.
inline constexpr std::size_t kExpectedMovesKept = 16;
// The looks at the disk an answered move is waited for on messages it did not cause: editors make
// the move as they apply the edit, so one not made by then was declined (and each look costs every
// edit a trip to the blocking pool).
inline constexpr unsigned kExpectedMoveLooks = 32;

// Notes a move a rename answered (the latest of a file replaces an older one). Handler thread.
void expect_model_move(ServerState& state, ExpectedMove move);

using HostGuard = runtime::Guarded<analysis::AnalysisHost>::Guard;

// The paths the message that looks names: the document opened, changed or closed, the files a
// watcher reported; none for a request.
using LookCause = std::vector<std::filesystem::path>;

// Takes in the expected moves the disk shows made, with the host held by the caller (the disk is
// looked at on the blocking pool); true when any was, and the documents' diagnostics may change.
asio::awaitable<bool> take_in_model_moves(ServerState& state, HostGuard& host,
                                          const LookCause& cause = {});

// The same, taking the host itself, and then publishing every document again when a move was taken
// in: for the notifications that store no text themselves.
asio::awaitable<void> settle_model_moves(std::shared_ptr<ServerState> state,
                                         const LookCause& cause = {});

// For a request about `document`: its edit number as the request came, read before anything can
// wait (under `host`, whose queue is served in arrival order, so an edit that came after the
// request is not counted in), then the moves taken in as settle_model_moves does.
asio::awaitable<std::uint64_t> arrival_with_moves_settled(std::shared_ptr<ServerState> state,
                                                          const std::filesystem::path& document);

// The known SQL files among `paths` that the editor has not open and the disk shows gone leave
// the workspace; true when any did (every document's diagnostics may change). Host held.
asio::awaitable<bool> forget_gone_files(ServerState& state, HostGuard& host,
                                        const std::vector<std::filesystem::path>& paths);

}  // namespace quilm::lsp
