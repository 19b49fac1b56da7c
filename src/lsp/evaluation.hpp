// Evaluations of the analysis: its features run on a worker of the runtime over a snapshot of the
// host taken there, so the whole of one piece of work sees one revision, and the handler
// thread never evaluates (it only sets inputs, and reads on while the workers compute).
//
// An editor request's handler, after its prologue on the handler thread (URI, position, section):
//
//   auto work = [path, at](const analysis::Analysis& snapshot) { return snapshot.hover(path, at); };
//   std::optional<Answer> answer = co_await evaluate_request(state, path, std::move(work));
//   if (!answer) co_return nullptr;  // the query chain went too deep
//
// `work` must copy what it needs (it runs on another thread, after the handler's locals may have
// changed) and must not take locks of the server.
#pragma once

#include "analysis/analysis.hpp"
#include "lsp/server_state.hpp"
#include "runtime/runtime.hpp"
#include "runtime/storage_access.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace quilm::lsp {

template <class F>
using EvaluationResult = std::invoke_result_t<F&, const analysis::Analysis&>;

// `work(snapshot)` once, on a worker, over a snapshot of the host as it is once the `host` lock is
// free. Throws when a write came first (run it again, or drop the answer) or a query chain went too
// deep (the answer is absent): `analysis::Analysis::interruption` tells which.
// `evaluate_once`, then `then(result)` on the same worker once the snapshot is dropped (so a write
// waits for none of it), without a return to the handler thread in between; the caller gets what
// `then` gives. With `lanes`, the worker is taken once one of them is free.
template <class F, class Then>
asio::awaitable<std::invoke_result_t<Then&, EvaluationResult<F>>> evaluate_once_then(
    ServerState& state, F work, Then then, runtime::Lanes* lanes = nullptr) {
  if (state.runtime == nullptr) throw std::logic_error("evaluations need the runtime's workers");
  const analysis::AnalysisHandle handle = co_await analysis_handle(state);
  // Named first: g++ 12 mishandles capturing lambdas built inside a co_await expression.
  auto on_worker = [handle, work = std::move(work), then = std::move(then)]() mutable {
    auto result = [&] {
      const analysis::Analysis snapshot = handle.snapshot();
      return work(snapshot);
    }();
    return then(std::move(result));
  };
  if (lanes != nullptr) co_return co_await runtime::run_in_lanes(*lanes, std::move(on_worker));
  co_return co_await runtime::run_evaluation(*state.runtime, std::move(on_worker));
}

template <class F>
asio::awaitable<EvaluationResult<F>> evaluate_once(ServerState& state, F work,
                                                   runtime::Lanes* lanes = nullptr) {
  co_return co_await evaluate_once_then(
      state, std::move(work), [](EvaluationResult<F> result) { return result; }, lanes);
}

// The answer to a request whose document was edited after the request came: its positions belong
// to a text that is gone.
[[noreturn]] void content_modified();

// What an editor request about `document` computes: `work(snapshot)` on a worker; none when a query
// chain went too deep. A write that cancels it runs it again on a fresh snapshot, unless it was an
// edit of `document` (counted since the request came), which fails the request with
// ContentModified, as does such an edit that came before it was computed. A cancelled request
// ($/cancelRequest), answered when the cancellation came, unwinds at its next wait, once the
// evaluation under way has ended. `arrival`: the document's edit number as the request came, when
// the caller read it already (it must, before anything it waits for); else read here first.
template <class F>
asio::awaitable<std::optional<EvaluationResult<F>>> evaluate_request(
    ServerState& state, const std::filesystem::path& document, F work,
    std::optional<std::uint64_t> arrival = std::nullopt) {
  const std::uint64_t generation =
      arrival ? *arrival : co_await edit_generation_in_order(state, document);
  for (;;) {
    std::optional<EvaluationResult<F>> result;
    try {
      result = co_await evaluate_once(state, work);
    } catch (const std::exception& error) {
      const std::optional<analysis::Interruption> why = analysis::Analysis::interruption(error);
      if (!why) throw;
      if (*why == analysis::Interruption::TooDeep) co_return std::nullopt;
      // An input changed first: again, on the new revision, unless the document was edited.
    }
    if (co_await edit_generation(state, document) != generation) content_modified();
    if (result) co_return result;
  }
}

}  // namespace quilm::lsp
