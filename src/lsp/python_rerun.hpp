// Watched files: `workspace/didChangeWatchedFiles` re-reads a changed sources file and republishes
// every document, and runs a changed Python model file again in a background task on the handler
// thread whose interpreter runs on the blocking pool. The handler never waits for that task.
#pragma once

#include "lsp/server_state.hpp"
#include "lspfw/protocol.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quilm::lsp {

// Treats the events in order, each finished (a refresh included) before the next; a non-file URI
// is skipped silently. The event's type is not read: a deleted file is run (and fails) like any.
// First, a model file a rename moved is looked for among them, and a known SQL file among them the
// disk shows gone, and the editor has not open, leaves the workspace.
asio::awaitable<void> did_change_watched_files(std::shared_ptr<ServerState> state,
                                               lspfw::DidChangeWatchedFilesParams params);

// Takes in a file of `kind` as the disk holds it now (created, changed, deleted, or a document the
// editor closed), then publishes what it changed: every document, or a seed's CSV document.
asio::awaitable<void> take_in_watched_file(ServerState& state, const std::filesystem::path& path,
                                           analysis::WatchedFileKind kind);

// Publishes a Python file's errors as its diagnostics (none: clears them); a path with no file URI
// is skipped.
asio::awaitable<void> publish_python_errors(ServerState& state, const std::filesystem::path& file,
                                            const std::vector<analysis::EditorDiagnostic>& errors);

// The task for one changed Python file: runs it with the context built when the change arrived,
// publishes its errors, replaces its virtual models unless it failed without any (the last good
// ones stay), republishes every document and logs the outcome. A newer run of the same file
// started meanwhile makes it drop its result.
asio::awaitable<void> rerun_python_models(std::shared_ptr<ServerState> state,
                                          std::filesystem::path python_file,
                                          std::filesystem::path project_root,
                                          std::string context_json, std::uint64_t generation);

}  // namespace quilm::lsp
