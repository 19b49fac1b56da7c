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

void expect_model_move(ServerState& state, ExpectedMove move) {
  std::vector<ExpectedMove>& expected = state.expected_moves;
  std::erase_if(expected,
                [&](const ExpectedMove& other) { return other.old_path == move.old_path; });
  expected.push_back(std::move(move));
  if (expected.size() > kExpectedMovesKept)
    expected.erase(expected.begin(), expected.end() - kExpectedMovesKept);
}

asio::awaitable<bool> take_in_model_moves(ServerState& state, HostGuard& host) {
  if (state.expected_moves.empty()) co_return false;
  const std::vector<ExpectedMove> expected = state.expected_moves;
  // The files each move's edit changed that the editor has not open (it changed them on disk,
  // unseen by the server), chosen here: the handler thread changes the open documents meanwhile.
  std::vector<analysis::MoveLook> looks;
  for (const ExpectedMove& move : expected) {
    analysis::MoveLook look{{move.old_path, move.new_path}, {}};
    for (const std::filesystem::path& path : move.edited)
      if (!state.document_versions.contains(path)) look.closed.push_back(path);
    looks.push_back(std::move(look));
  }
  analysis::Pending<std::vector<analysis::MoveSeen>> look = host->look_at_moves(std::move(looks));
  std::vector<analysis::MoveSeen> seen = co_await read_off_handler_thread(state, std::move(look));
  bool taken = false;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const ExpectedMove& move = expected[i];
    const auto same = [&](const ExpectedMove& other) {
      return other.old_path == move.old_path && other.new_path == move.new_path;
    };
    if (!seen[i].made) {
      // Declined, most likely: looked for no longer once the editor has gone on for a while.
      const auto found =
          std::find_if(state.expected_moves.begin(), state.expected_moves.end(), same);
      if (found != state.expected_moves.end() && ++found->looks >= kExpectedMoveLooks)
        state.expected_moves.erase(found);
      continue;
    }
    // A new file the editor has open is registered with its buffer's text already.
    std::optional<std::string> text;
    if (!state.document_versions.contains(move.new_path)) text = std::move(seen[i].text);
    {
      inc::WriteAccess access = co_await runtime::write_access(host->storage());
      host->apply_change(analysis::ModelFileMoved{{move.old_path, move.new_path}, std::move(text)});
      for (analysis::DocumentText& edited : seen[i].edited) host->apply_change(std::move(edited));
    }
    std::erase_if(state.expected_moves, same);
    state.moved_away.erase(move.new_path);
    state.moved_away.insert(move.old_path);
    taken = true;
  }
  co_return taken;
}

asio::awaitable<void> settle_model_moves(std::shared_ptr<ServerState> state) {
  if (state->expected_moves.empty()) co_return;
  bool taken = false;
  {
    HostGuard host = co_await state->host->lock();
    taken = co_await take_in_model_moves(*state, host);
  }
  if (taken) co_await start_refresh(state, supersede_refresh(*state));
}

}  // namespace quilm::lsp
