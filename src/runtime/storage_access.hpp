// How a server evaluates queries of an incremental storage and writes its inputs without ever
// blocking its handler thread (the rule of the framework: evaluations on worker threads only, each
// over a snapshot taken there; the handler thread sets inputs and never evaluates).
//
//   // In a handler coroutine: the analysis runs on a worker over one revision (run_evaluation,
//   // runtime/runtime.hpp), its snapshot taken there.
//   auto check = [database, file, workspace] {
//     const db::Database snapshot = inc::snapshot(database);
//     return db::check_file_diagnostics(snapshot, file, workspace);
//   };
//   std::vector<Diagnostic> found = co_await runtime::run_evaluation(runtime, std::move(check));
//                                        // throws inc::Cancelled when a write came first
//   // An edit: running evaluations are cancelled, the handler thread waits for none of them.
//   {
//     inc::WriteAccess access = co_await runtime::write_access(database);
//     database.upsert_source_file(path, text, root);   // setters write at once
//   }                                                  // dropped before the next co_await
#pragma once

#include <asio/awaitable.hpp>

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

}  // namespace quilm::runtime
