// Watched files: `workspace/didChangeWatchedFiles` re-reads a changed sources file, republishes
// every document and what the sources file itself shows, and runs a changed Python model file again in a background task on the handler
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

// Takes in the events in order; a non-file URI is skipped silently. The event's type is not read:
// the disk is. First, a model file a rename moved is looked for among them, and a known SQL file
// among them the disk shows gone, and the editor has not open, leaves the workspace. Then one
// refresh of every document publishes what all of them changed (one per event cost a pass over
// the whole project per file a branch switch touched).
asio::awaitable<void> did_change_watched_files(std::shared_ptr<ServerState> state,
                                               lspfw::DidChangeWatchedFilesParams params);

// What the disk holds for the editor: as the watcher reported it (a model, a seed's CSV file or a
// known project's configuration the editor has open keeps the editor's text), or for a document
// it closed.
enum class DiskSource { Watcher, Closed };
// Takes in a file of `kind` as the disk holds it now (created, changed, deleted, or a document the
// editor closed) and publishes a seed's CSV document whose advice changed and a sources file's own
// diagnostics (publish_sources_from_disk); whether every document
// is to be published again, which is left to the caller (one refresh for all it takes in). The
// Python model files a configuration's scan paths added or dropped run as changed files do.
asio::awaitable<bool> take_in_watched_file(std::shared_ptr<ServerState> state,
                                           const std::filesystem::path& path,
                                           analysis::WatchedFileKind kind, DiskSource source);

// Runs each file as a changed Python file, in the background.
asio::awaitable<void> run_python_files(std::shared_ptr<ServerState> state,
                                       std::vector<std::filesystem::path> files);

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
