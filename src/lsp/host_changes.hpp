// Changes of the analysis host from the edge. The host prepares a change on the handler thread with
// its lock held (analysis_host.hpp); what it prepared reads the disk here, on the runtime's
// blocking pool (in place without a runtime: a handler tested alone), the lock still held so no
// later change overtakes it; the handler thread then applies the result under the write access.
#pragma once

#include "analysis/analysis_fwd.hpp"
#include "lsp/server_state.hpp"

#include <asio/awaitable.hpp>

#include <memory>
#include <vector>

namespace quilm::lsp {

// `pending.read()`, off the handler thread. What it throws is thrown here.
template <class T>
asio::awaitable<T> read_off_handler_thread(ServerState& state, analysis::Pending<T> pending);

// Fills in what a change's rescan of a project's scan paths keeps whatever they are: the documents
// the editor has open. Call it with `host` held, before the write.
asio::awaitable<void> keep_open_documents(ServerState& state, analysis::Change& change);

// Destroys `values` on the blocking pool (in place without a runtime): what a change let go of may
// take a while to free (a large model's old schemas), and requests wait on the handler thread.
void release_off_handler_thread(ServerState& state, std::vector<std::shared_ptr<const void>> values);

}  // namespace quilm::lsp
