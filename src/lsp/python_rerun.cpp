#include "lsp/python_rerun.hpp"

#include "analysis/analysis.hpp"
#include "lsp/diagnostic_convert.hpp"
#include "lsp/model_moves.hpp"
#include "lsp/publish.hpp"
#include "lspfw/uri.hpp"
#include "runtime/runtime.hpp"
#include "runtime/storage_access.hpp"

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quilm::lsp {
namespace {

namespace fs = std::filesystem;

// Whether no run of the file was started after this one. Taken inside the lock that guards what
// the run is about to change, so a newer run cannot have changed it yet.
asio::awaitable<bool> is_latest_run(ServerState& state, const fs::path& file,
                                    std::uint64_t generation) {
  auto generations = co_await state.python_generations->lock();
  auto latest = generations->find(file);
  co_return latest != generations->end() && latest->second == generation;
}

asio::awaitable<std::uint64_t> start_run(ServerState& state, const fs::path& file) {
  auto generations = co_await state.python_generations->lock();
  co_return ++(*generations)[file];
}

// "task 3 panicked with message \"...\"": the failure of a background run in the manner of a
// runtime's report, the run's number standing for the task.
std::string failure_text(std::uint64_t generation, const std::exception_ptr& failure) {
  std::string text = "task " + std::to_string(generation) + " panicked";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    std::string quoted = "\"";
    for (char c : std::string_view(e.what())) {
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    text += " with message " + quoted + "\"";
  } catch (...) {
  }
  return text;
}

// Stores and publishes the file's errors, or clears them.
asio::awaitable<bool> publish_run_errors(ServerState& state, const fs::path& file,
                                         std::uint64_t generation,
                                         const python::PythonModelsResult& result) {
  auto python_diagnostics = co_await state.python_diagnostics->lock();
  if (!co_await is_latest_run(state, file, generation)) co_return false;
  if (result.errors.empty()) {
    python_diagnostics->erase(file);
  } else {
    (*python_diagnostics)[file] = result.errors;
  }
  if (std::optional<std::string> uri = lspfw::path_to_file_uri(file)) {
    std::vector<lspfw::Diagnostic> diagnostics;
    for (const python::PythonModelError& error : result.errors)
      diagnostics.push_back(python_error_diagnostic(error));
    lspfw::PublishDiagnosticsParams params{std::move(*uri), std::move(diagnostics), std::nullopt};
    co_await state.client.publish_diagnostics(std::move(params));
  }
  co_return true;
}

// Withholds the models whose path a real file holds (`on_disk`, probed with the run), with an
// error each.
asio::awaitable<void> withhold_models_on_real_files(ServerState& state,
                                                    python::PythonModelsResult& result,
                                                    const analysis::PathSet& on_disk) {
  auto host = co_await state.host->lock();
  host->withhold_models_on_real_files(result, on_disk);
}

asio::awaitable<bool> replace_models(ServerState& state, const fs::path& file, const fs::path& root,
                                     std::uint64_t generation,
                                     const python::PythonModelsResult& result) {
  auto host = co_await state.host->lock();
  if (!co_await is_latest_run(state, file, generation)) co_return false;
  inc::WriteAccess access = co_await runtime::write_access(host->storage());
  host->apply_change(analysis::PythonModelsReplaced{file, root, result});
  co_return true;
}

asio::awaitable<void> handle_python_file_change(std::shared_ptr<ServerState> state,
                                                const fs::path& path) {
  fs::path root;
  std::vector<fs::path> known;
  {
    auto host = co_await state->host->lock();
    root = analysis::owning_root(path, host->view().project_roots);
    if (!root.empty()) known = host->view().known_files.paths();
  }
  if (root.empty()) {
    std::string message = "Cannot find project root for Python model: " + path.string();
    co_await state->client.log_message(lspfw::MessageType::Warning, std::move(message));
    co_return;
  }
  const std::uint64_t generation = co_await start_run(*state, path);
  if (state->runtime == nullptr) co_return;
  runtime::Runtime& runtime = *state->runtime;
  // The context reads the project's configuration from disk: on the blocking pool.
  std::function<std::string()> context_of = [&root, &known] {
    return analysis::python_context_for(root, known);
  };
  std::string context = co_await runtime::run_blocking(runtime.blocking_pool(), context_of);
  // On the handler thread, like a handler: it writes the database (its interpreter runs on the
  // blocking pool, its evaluations on the workers).
  runtime.spawn_on_handlers(
      rerun_python_models(std::move(state), path, root, std::move(context), generation));
}

asio::awaitable<void> reload_sources_file(ServerState& state, const fs::path& path) {
  analysis::ChangeOutcome outcome;
  {
    // Read on the blocking pool, the host held (whether the project is new decides what is read):
    // the handler thread never waits for the disk.
    auto host = co_await state.host->lock();
    const bool with_files = host->sources_project_is_new(path);
    using Read = std::pair<std::optional<std::string>, analysis::SourcesProject>;
    std::function<Read()> read = [&path, with_files, links = host->view().links] {
      // A sources file linked out of the workspace reads as gone.
      std::optional<std::string> text =
          analysis::read_text_file(path, core::with_folder(links, path.parent_path()));
      if (!text) return Read{};
      return Read{std::move(text), analysis::read_sources_project(path, with_files, links)};
    };
    Read found;
    if (state.runtime != nullptr) {
      found = co_await runtime::run_blocking(state.runtime->blocking_pool(), std::move(read));
    } else {
      found = read();
    }
    std::optional<std::string>& text = found.first;
    inc::WriteAccess access = co_await runtime::write_access(host->storage());
    // Deleted or unreadable: the project keeps its sources, but edits stop going to the file.
    if (!text) {
      host->apply_change(analysis::SourcesFileGone{path});
      co_return;
    }
    outcome =
        host->apply_change(analysis::SourcesText{path, std::move(*text), std::move(found.second)});
  }
  if (outcome.refresh_all) co_await refresh_all_diagnostics(state);
}

// A sidecar created or deleted: its project's files record it (looked for on the blocking pool),
// and its CSV document is published again when that changed the advice.
asio::awaitable<void> recheck_seed_sidecar(ServerState& state, const fs::path& path) {
  std::function<bool()> probe = [&path] { return analysis::sidecar_on_disk(path); };
  bool exists = false;
  if (state.runtime != nullptr) {
    exists = co_await runtime::run_blocking(state.runtime->blocking_pool(), std::move(probe));
  } else {
    exists = probe();
  }
  analysis::ChangeOutcome outcome;
  {
    auto host = co_await state.host->lock();
    inc::WriteAccess access = co_await runtime::write_access(host->storage());
    outcome = host->apply_change(analysis::SidecarSeen{path, exists});
  }
  for (const fs::path& document : outcome.republish) {
    if (std::optional<std::string> uri = lspfw::path_to_file_uri(document))
      co_await publish_file_diagnostics(state, *uri, document);
  }
}

}  // namespace

asio::awaitable<void> did_change_watched_files(std::shared_ptr<ServerState> state,
                                               lspfw::DidChangeWatchedFilesParams params) {
  // A model file a rename moved may be among the files reported.
  co_await settle_model_moves(state);
  for (const lspfw::FileEvent& event : params.changes) {
    const std::optional<fs::path> path = lspfw::file_uri_to_path(event.uri);
    if (!path) continue;
    switch (analysis::watched_file_kind(*path)) {
      case analysis::WatchedFileKind::Python:
        co_await handle_python_file_change(state, *path);
        break;
      case analysis::WatchedFileKind::SourcesFile:
        co_await reload_sources_file(*state, *path);
        break;
      case analysis::WatchedFileKind::SeedSidecar:
        co_await recheck_seed_sidecar(*state, *path);
        break;
      case analysis::WatchedFileKind::Other:
        break;
    }
  }
}

asio::awaitable<void> rerun_python_models(std::shared_ptr<ServerState> state, fs::path python_file,
                                          fs::path project_root, std::string context_json,
                                          std::uint64_t generation) {
  ServerState& s = *state;
  python::PythonModelsResult result;
  // The paths of its models that a file on disk holds, probed beside the run.
  analysis::PathSet on_disk;
  std::exception_ptr failure;
  // The run keeps to the load's link rule, read from the view while the host is held.
  auto host = co_await s.host->lock();
  auto links = host->view().links;
  host.release();
  // Not run, and said so: the log must not tell of a run that did not happen.
  std::function<std::optional<fs::path>()> judge = [&python_file, &project_root, &links] {
    return analysis::python_file_outside(python_file, project_root, links);
  };
  if (std::optional<fs::path> outside =
          co_await runtime::run_blocking(s.runtime->blocking_pool(), std::move(judge))) {
    std::string message = "Link " + python_file.string() + " leads to " + outside->string() +
                          ", outside every workspace folder; it is not followed";
    co_await s.client.log_message(lspfw::MessageType::Warning, std::move(message));
    co_return;
  }
  try {
    // The cache lock is taken on the pool thread, blocking there, and held for the whole run.
    std::function<python::PythonModelsResult()> run = [caches = s.python_cache, &python_file,
                                                       &project_root, &context_json, &on_disk,
                                                       &links] {
      auto guard = caches->lock_blocking();
      python::PythonModelsResult ran = analysis::run_changed_python_file(
          *guard, python_file, project_root, context_json, links);
      on_disk = analysis::model_paths_on_disk(ran);
      return ran;
    };
    result = co_await runtime::run_blocking(s.runtime->blocking_pool(), std::move(run));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    std::string message =
        "Python model re-execution panicked: " + failure_text(generation, failure);
    co_await s.client.log_message(lspfw::MessageType::Error, std::move(message));
    co_return;
  }
  co_await withhold_models_on_real_files(s, result, on_disk);
  if (!co_await publish_run_errors(s, python_file, generation, result)) co_return;
  if (analysis::keeps_last_good_models(result)) {
    std::string message =
        "Python model " + python_file.string() + " failed, keeping last-known-good SQL";
    co_await s.client.log_message(lspfw::MessageType::Warning, std::move(message));
    co_return;
  }
  if (!co_await replace_models(s, python_file, project_root, generation, result)) co_return;
  co_await refresh_all_diagnostics(s);
  std::string message = "Python model " + python_file.string() + " re-executed successfully (" +
                        std::to_string(result.models.size()) + " model(s))";
  co_await s.client.log_message(lspfw::MessageType::Info, std::move(message));
}

}  // namespace quilm::lsp
