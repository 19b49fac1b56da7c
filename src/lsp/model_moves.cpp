#include "lsp/model_moves.hpp"

#include "analysis/analysis_host.hpp"
#include "lsp/host_changes.hpp"
#include "lsp/publish.hpp"
#include "runtime/storage_access.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace quilm::lsp {
namespace {

namespace fs = std::filesystem;

bool names_move(const ExpectedMove& move, const LookCause& cause) {
  return std::any_of(cause.begin(), cause.end(), [&](const fs::path& path) {
    return path == move.old_path || path == move.new_path;
  });
}

// Whether the message is one the move's answer caused: it names a file the answer edited or moved.
bool caused_by_answer(const ExpectedMove& move, const LookCause& cause) {
  return std::any_of(cause.begin(), cause.end(),
                     [&](const fs::path& path) { return move.answered.contains(path); });
}

}  // namespace

void expect_model_move(ServerState& state, ExpectedMove move) {
  std::vector<ExpectedMove>& expected = state.expected_moves;
  std::erase_if(expected,
                [&](const ExpectedMove& other) { return other.old_path == move.old_path; });
  move.answered.insert(move.edited.begin(), move.edited.end());
  move.answered.insert(move.old_path);
  move.answered.insert(move.new_path);
  expected.push_back(std::move(move));
  if (expected.size() > kExpectedMovesKept)
    expected.erase(expected.begin(), expected.end() - kExpectedMovesKept);
}

asio::awaitable<bool> take_in_model_moves(ServerState& state, HostGuard& host,
                                          const LookCause& cause) {
  if (state.expected_moves.empty()) co_return false;
  // The moves looked at, by their paths (the list may change while the disk is read: a rename
  // answered meanwhile), each with the files its edit changed that the editor has not open (it
  // changed them on disk, unseen by the server), chosen here: the handler thread changes the open
  // documents meanwhile.
  std::vector<analysis::ModelFileMove> looked_at;
  std::vector<analysis::MoveLook> looks;
  for (const ExpectedMove& move : state.expected_moves) {
    if (move.declined && !names_move(move, cause)) continue;
    analysis::MoveLook look{{move.old_path, move.new_path}, {}};
    for (const fs::path& path : move.edited)
      if (!state.document_versions.contains(path)) look.closed.push_back(path);
    looked_at.push_back(look.move);
    looks.push_back(std::move(look));
  }
  if (looks.empty()) co_return false;
  analysis::Pending<std::vector<analysis::MoveSeen>> look = host->look_at_moves(std::move(looks));
  std::vector<analysis::MoveSeen> seen = co_await read_off_handler_thread(state, std::move(look));
  bool taken = false;
  for (std::size_t i = 0; i < looked_at.size(); ++i) {
    const analysis::ModelFileMove& move = looked_at[i];
    const auto same = [&](const ExpectedMove& other) {
      return other.old_path == move.old_path && other.new_path == move.new_path;
    };
    const auto found = std::find_if(state.expected_moves.begin(), state.expected_moves.end(), same);
    if (!seen[i].made) {
      // Declined, most likely, once the editor has gone on with other things for a while.
      if (found != state.expected_moves.end() && !found->declined &&
          !caused_by_answer(*found, cause) && ++found->looks >= kExpectedMoveLooks)
        found->declined = true;
      continue;
    }
    // A new file the editor has open is registered with its buffer's text already.
    std::optional<std::string> text;
    if (!state.document_versions.contains(move.new_path)) text = std::move(seen[i].text);
    {
      const auto access = co_await runtime::write_access(host->storage());
      host->apply_change(analysis::ModelFileMoved{move, std::move(text)});
      for (analysis::DocumentText& edited : seen[i].edited) host->apply_change(std::move(edited));
    }
    std::erase_if(state.expected_moves, same);
    state.moved_away.erase(move.new_path);
    state.moved_away.insert(move.old_path);
    taken = true;
  }
  co_return taken;
}

asio::awaitable<bool> forget_gone_files(ServerState& state, HostGuard& host,
                                        const std::vector<fs::path>& paths) {
  bool forgotten = false;
  for (const fs::path& path : paths) {
    if (state.document_versions.contains(path)) continue;
    std::optional<analysis::PendingChange> look = host->look_for_gone_file(path);
    if (!look) continue;
    analysis::Change gone = co_await read_off_handler_thread(state, std::move(*look));
    const auto access = co_await runtime::write_access(host->storage());
    forgotten = host->apply_change(std::move(gone)).refresh_all || forgotten;
  }
  co_return forgotten;
}

asio::awaitable<void> settle_model_moves(std::shared_ptr<ServerState> state,
                                         const LookCause& cause) {
  if (state->expected_moves.empty()) co_return;
  bool taken = false;
  {
    HostGuard host = co_await state->host->lock();
    taken = co_await take_in_model_moves(*state, host, cause);
  }
  if (taken) co_await start_refresh(state, supersede_refresh(*state));
}

asio::awaitable<std::uint64_t> arrival_with_moves_settled(std::shared_ptr<ServerState> state,
                                                          const fs::path& document) {
  bool taken = false;
  std::uint64_t arrival = 0;
  {
    HostGuard host = co_await state->host->lock();
    arrival = co_await edit_generation(*state, document);
    taken = co_await take_in_model_moves(*state, host);
  }
  if (taken) co_await start_refresh(state, supersede_refresh(*state));
  co_return arrival;
}

}  // namespace quilm::lsp
