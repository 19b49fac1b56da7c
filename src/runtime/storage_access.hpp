// How a server evaluates queries of an incremental storage and writes its inputs without ever
// blocking its handler thread (the rule of the framework: evaluations on worker threads only, each
// over a snapshot taken there; the handler thread sets inputs and never evaluates).
//
//   // In a handler coroutine: the analysis runs on a worker over one revision.
//   std::vector<Diagnostic> found =
//       co_await runtime::evaluate(runtime.workers(), database, [](const db::Database& snapshot) {
//         return db::check_file_diagnostics(snapshot, file, workspace);
//       });                                // throws inc::Cancelled when a write came first
//   // An edit: running evaluations are cancelled, the handler thread waits for none of them.
//   {
//     inc::WriteAccess access = co_await runtime::write_access(database);
//     database.upsert_source_file(path, text, root);   // setters write at once
//   }                                                  // dropped before the next co_await
#pragma once

#include <asio/awaitable.hpp>

#include <type_traits>
#include <utility>

#include "incremental/incremental.hpp"
#include "runtime/runtime.hpp"

namespace quilm::runtime {

// Exclusive write access to `storage`, for the awaiting coroutine's thread: raises the
// cancellation flag at once (evaluations unwind at their next framework call) and resumes the
// caller on its own executor once no evaluation holds the storage. Requests are served in order;
// snapshots wanted meanwhile wait for the write. Not cancellable (evaluations unwind promptly).
// Drop the access before the next co_await: while it lives no evaluation can start.
// Await it on the handler thread, never on a worker: workers taking snapshots wait for this very
// write, and could leave no thread to resume it.
asio::awaitable<inc::WriteAccess> write_access(inc::Storage& storage);

// `work(snapshot)` on `workers`, over a snapshot of `context` taken on the worker (waiting there
// while a write is pending or under way), then dropped; the caller resumes on its own executor
// with the result or the exception (inc::Cancelled when a write came first: run again on a new
// snapshot, or drop the answer; inc::DepthLimitExceeded: treat the answer as absent).
template <class Context, class F>
asio::awaitable<std::invoke_result_t<F&, const Context&>> evaluate(asio::thread_pool& workers,
                                                                   const Context& context, F work) {
  // Named first: g++ 12 mishandles capturing lambdas built inside a co_await expression.
  auto on_worker = [handle = context, work = std::move(work)]() mutable {
    const Context snapshot = inc::snapshot(handle);
    return work(snapshot);
  };
  co_return co_await run_blocking(workers, std::move(on_worker));
}

}  // namespace quilm::runtime
