#include "lsp/python_rerun.hpp"

#include "analysis/analysis_host.hpp"
#include "lsp/diagnostic_convert.hpp"
#include "lsp/host_changes.hpp"
#include "lsp/model_moves.hpp"
#include "lsp/publish.hpp"
#include "lspfw/uri.hpp"
#include "runtime/runtime.hpp"
#include "runtime/storage_access.hpp"

#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quilm::lsp {
namespace {

namespace fs = std::filesystem;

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

asio::awaitable<void> handle_python_file_change(std::shared_ptr<ServerState> state,
                                                const fs::path& path) {
  std::optional<analysis::PythonRunPlan> plan;
  {
    auto host = co_await state->host->lock();
    plan = host->plan_python_run(path);
  }
  if (!plan) {
    std::string message = "Cannot find project root for Python model: " + path.string();
    co_await state->client.log_message(lspfw::MessageType::Warning, std::move(message));
    co_return;
  }
  if (state->runtime == nullptr) co_return;
  std::string context = co_await read_off_handler_thread(*state, std::move(plan->context));
  // On the handler thread, like a handler: it writes the database (its interpreter runs on the
  // blocking pool, its evaluations on the workers).
  state->runtime->spawn_on_handlers(rerun_python_models(std::move(state), path, plan->root,
                                                        std::move(context), plan->generation));
}

}  // namespace

// A file changed outside the editor, as the host prepares it: every document is to be published
// again when what they read changed (a sources file, a model, a seed, a configuration), and a
// seed's CSV document is when its advice did.
asio::awaitable<void> run_python_files(std::shared_ptr<ServerState> state,
                                       std::vector<fs::path> files) {
  for (const fs::path& file : files) co_await handle_python_file_change(state, file);
}

asio::awaitable<bool> take_in_watched_file(std::shared_ptr<ServerState> shared,
                                           const fs::path& path, analysis::WatchedFileKind kind,
                                           DiskSource source) {
  ServerState& state = *shared;
  analysis::ChangeOutcome outcome;
  {
    auto host = co_await state.host->lock();
    // Asked under `host`, which openings and closes take in arrival order: a document opened and
    // closed before this event is not open any more, though its opening waited for the host.
    if (source == DiskSource::Watcher && host->editor_text_kept(path, kind)) {
      auto open = co_await state.open_documents->lock();
      if (open->contains(path)) co_return false;
    }
    analysis::PendingChange pending = host->prepare(path, kind);
    analysis::Change ready = co_await read_off_handler_thread(state, std::move(pending));
    co_await keep_open_documents(state, ready);
    const auto access = co_await runtime::write_access(host->storage());
    outcome = host->apply_change(std::move(ready));
  }
  if (kind == analysis::WatchedFileKind::SourcesFile)
    co_await publish_sources_from_disk(state, path, source == DiskSource::Closed,
                                       outcome.refresh_all);
  for (const fs::path& document : outcome.republish) {
    if (std::optional<std::string> uri = lspfw::path_to_file_uri(document))
      co_await publish_file_diagnostics(state, *uri, document, std::nullopt, Urgency::Waits);
  }
  co_await run_python_files(std::move(shared), std::move(outcome.python_runs));
  co_return outcome.refresh_all;
}

asio::awaitable<void> publish_python_errors(ServerState& state, const fs::path& file,
                                            const std::vector<analysis::EditorDiagnostic>& errors) {
  std::optional<std::string> uri = lspfw::path_to_file_uri(file);
  if (!uri) co_return;
  lspfw::PublishDiagnosticsParams params{std::move(*uri), to_lsp_diagnostics(errors), std::nullopt};
  co_await state.client.publish_diagnostics(std::move(params));
}

asio::awaitable<void> did_change_watched_files(std::shared_ptr<ServerState> state,
                                               lspfw::DidChangeWatchedFilesParams params) {
  // A model file a rename moved may be among the files reported, and a model file the disk shows
  // gone (while the editor has it closed) stops resolving.
  std::vector<fs::path> reported;
  for (const lspfw::FileEvent& event : params.changes) {
    if (std::optional<fs::path> path = lspfw::file_uri_to_path(event.uri))
      reported.push_back(std::move(*path));
  }
  bool changed = false;
  {
    auto host = co_await state->host->lock();
    changed = co_await take_in_model_moves(*state, host, reported);
    changed = co_await forget_gone_files(*state, host, reported) || changed;
  }
  for (const lspfw::FileEvent& event : params.changes) {
    const std::optional<fs::path> path = lspfw::file_uri_to_path(event.uri);
    if (!path) continue;
    const analysis::WatchedFileKind kind = analysis::AnalysisHost::watched_file_kind(*path);
    switch (kind) {
      case analysis::WatchedFileKind::Python:
        co_await handle_python_file_change(state, *path);
        break;
      case analysis::WatchedFileKind::SourcesFile:
      case analysis::WatchedFileKind::SeedSidecar:
      case analysis::WatchedFileKind::SeedFile:
      case analysis::WatchedFileKind::Sql:
      case analysis::WatchedFileKind::ProjectConfig:
        changed = co_await take_in_watched_file(state, *path, kind, DiskSource::Watcher) ||
                  changed;
        break;
      case analysis::WatchedFileKind::Other:
        break;
    }
  }
  if (changed) co_await start_refresh(state, supersede_refresh(*state));
}

asio::awaitable<void> rerun_python_models(std::shared_ptr<ServerState> state, fs::path python_file,
                                          fs::path project_root, std::string context_json,
                                          std::uint64_t generation) {
  ServerState& s = *state;
  analysis::PythonRunResult ran;
  std::exception_ptr failure;
  analysis::Pending<analysis::PythonRunResult> run;
  {
    auto host = co_await s.host->lock();
    run = host->python_run(python_file, project_root, std::move(context_json));
  }
  try {
    ran = co_await read_off_handler_thread(s, std::move(run));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    std::string message =
        "Python model re-execution panicked: " + failure_text(generation, failure);
    co_await s.client.log_message(lspfw::MessageType::Error, std::move(message));
    co_return;
  }
  if (ran.outside) {
    std::string message = "Link " + python_file.string() + " leads to " + ran.outside->string() +
                          ", outside every workspace folder; it is not followed";
    co_await s.client.log_message(lspfw::MessageType::Warning, std::move(message));
    co_return;
  }
  analysis::PythonRunRecord record;
  {
    auto host = co_await s.host->lock();
    record = host->record_python_run(python_file, generation, ran);
  }
  // Sent before anything else is awaited: a newer run records its errors after these, and sends
  // them after them.
  if (!record.latest) co_return;
  co_await publish_python_errors(s, python_file, record.errors);
  // A deleted file makes no models any more: they go, and their readers are told.
  if (!record.replaces_models && !ran.gone && !ran.unscanned) {
    std::string message =
        "Python model " + python_file.string() + " failed, keeping last-known-good SQL";
    co_await s.client.log_message(lspfw::MessageType::Warning, std::move(message));
    co_return;
  }
  analysis::ChangeOutcome outcome;
  {
    auto host = co_await s.host->lock();
    const auto access = co_await runtime::write_access(host->storage());
    outcome = host->apply_change(analysis::PythonModelsReplaced{
        python_file, project_root, std::move(ran.result), generation});
  }
  // Overtaken by a newer run meanwhile: that one publishes.
  if (!outcome.refresh_all) co_return;
  co_await refresh_all_diagnostics(s);
  if (ran.unscanned) {
    std::string message =
        "Python model " + python_file.string() + " lies below no scan path, its models removed";
    co_await s.client.log_message(lspfw::MessageType::Info, std::move(message));
    co_return;
  }
  if (ran.gone) {
    std::string message = "Python model " + python_file.string() + " deleted, its models removed";
    co_await s.client.log_message(lspfw::MessageType::Info, std::move(message));
    co_return;
  }
  std::string message = "Python model " + python_file.string() + " re-executed successfully (" +
                        std::to_string(record.models) + " model(s))";
  co_await s.client.log_message(lspfw::MessageType::Info, std::move(message));
}

}  // namespace quilm::lsp
