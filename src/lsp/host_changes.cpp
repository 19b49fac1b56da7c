/*
 * Runs the disk reads of host changes prepared elsewhere, and the freeing of values a change let
 * go of, on the runtime's blocking pool. When there is no runtime, both happen in place on the
 * calling thread. The template is defined only here, and the explicit instantiations at the end
 * fix the four result types callers can use.
 */
#include "lsp/host_changes.hpp"

#include "analysis/analysis_host.hpp"
#include "runtime/runtime.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <string>
#include <utility>
#include <vector>

namespace quilm::lsp {

template <class T>
asio::awaitable<T> read_off_handler_thread(ServerState& state, analysis::Pending<T> pending) {
  // A Pending with no read already holds its value, so it is returned without leaving the calling
  // thread.
  if (!pending.read) co_return std::move(*pending.ready);
  // Without a runtime, the read runs on the calling thread.
  if (state.runtime == nullptr) co_return pending.read();
  co_return co_await runtime::run_blocking(state.runtime->blocking_pool(), std::move(pending.read));
}

asio::awaitable<void> keep_open_documents(ServerState& state, analysis::Change& change) {
  // Only a project rescan keeps paths; for any other change this does nothing.
  analysis::ProjectRescan* rescan = analysis::AnalysisHost::rescan_of(change);
  if (rescan == nullptr) co_return;
  auto open = co_await state.open_documents->lock();
  // Every open document's path is added while the open-documents lock is held.
  for (const auto& [path, document] : *open) rescan->kept.push_back(path);
}

void release_off_handler_thread(ServerState& state,
                                std::vector<std::shared_ptr<const void>> values) {
  // When the vector is empty or there is no runtime, the values are destroyed as this function
  // returns.
  if (values.empty() || state.runtime == nullptr) return;
  // The lambda owns the vector, and `clear` drops these references on a pool thread. Anything they
  // were the last owner of is freed there.
  asio::post(state.runtime->blocking_pool(), [values = std::move(values)]() mutable {
    values.clear();
  });
}

// These are the only instantiations of the template, since its definition is not visible to other
// files.
template asio::awaitable<analysis::Change> read_off_handler_thread(
    ServerState&, analysis::Pending<analysis::Change>);
template asio::awaitable<std::vector<analysis::MoveSeen>> read_off_handler_thread(
    ServerState&, analysis::Pending<std::vector<analysis::MoveSeen>>);
template asio::awaitable<std::string> read_off_handler_thread(ServerState&,
                                                              analysis::Pending<std::string>);
template asio::awaitable<analysis::PythonRunResult> read_off_handler_thread(
    ServerState&, analysis::Pending<analysis::PythonRunResult>);

}  // namespace quilm::lsp
