#include "lsp/document_sync.hpp"

#include "analysis/analysis_host.hpp"
#include "lsp/documents.hpp"
#include "lsp/host_changes.hpp"
#include "lsp/model_moves.hpp"
#include "lsp/publish.hpp"
#include "lsp/edit_convert.hpp"
#include "lsp/python_rerun.hpp"
#include "runtime/storage_access.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quilm::lsp {
namespace {

namespace fs = std::filesystem;

enum class Opening { Open, Change };

// The text of a notification whose version is odd is applied all the same, and the log says so
// after it is stored (a message sent first could let a later request overtake the edit).
asio::awaitable<void> log_odd_version(ServerState& state, const std::string& method,
                                      const std::string& uri, const std::string& odd) {
  std::string message = method + " of " + uri + " has the version " + odd +
                        ", not a 32-bit integer; its text is applied all the same";
  co_await state.client.log_message(lspfw::MessageType::Warning, std::move(message));
}

std::optional<std::int32_t> usable_version(std::int32_t version,
                                           const std::optional<std::string>& odd) {
  if (odd) return std::nullopt;
  return version;
}

// Counts an edit of the document, before it is written: a publication of it still under way is
// then dropped, since this edit publishes it. Gives the edit's number.
asio::awaitable<std::uint64_t> count_edit(ServerState& state, const fs::path& path) {
  auto generations = co_await state.edit_generations->lock();
  co_return ++(*generations)[path];
}

// The document's text, all of it written under one access, so no evaluation sees half of it. What
// it needs from the disk (the project an opened file lies in, a seed's sidecar, a sources file's
// project), as the host decides, is read with the host held, so a later change of the document
// cannot overtake this one. The document's version is recorded with its text, under the host's
// lock, so a later change cannot record its own first.
asio::awaitable<analysis::ChangeOutcome> store(ServerState& state, HostGuard host,
                                               analysis::DocumentText change,
                                               std::optional<std::int32_t> version) {
  const fs::path path = change.path;
  analysis::PendingChange pending = host->prepare(std::move(change));
  analysis::Change ready = co_await read_off_handler_thread(state, std::move(pending));
  co_await keep_open_documents(state, ready);
  const auto access = co_await runtime::write_access(host->storage());
  set_document_version(state, path, version);
  analysis::ChangeOutcome outcome = host->apply_change(std::move(ready));
  release_off_handler_thread(state, std::move(outcome.released));
  co_return outcome;
}

asio::awaitable<void> synchronise(std::shared_ptr<ServerState> shared, const std::string& uri,
                                  const fs::path& path, std::string text, Opening opening,
                                  std::optional<std::int32_t> version) {
  ServerState& state = *shared;
  // Decided once, and carried to the write.
  const analysis::DocumentKind kind = analysis::AnalysisHost::document_kind(path);
  if (kind == analysis::DocumentKind::Python) {
    set_document_version(state, path, version);
    co_return;  // the file watcher's matter
  }
  analysis::DocumentText change{
      .path = path, .text = std::move(text), .opened = opening == Opening::Open, .kind = kind};
  if (kind == analysis::DocumentKind::SourcesFile) {
    // Asked for before the write, so the refresh under way starts no evaluation this write would
    // wait for; and run on its own, so typing in the sources file holds up no other message.
    const std::uint64_t refresh = supersede_refresh(state);
    HostGuard host = co_await state.host->lock();
    // Counted and listed as a model's edit is: the file's own diagnostics (keys written twice)
    // are published on it while the editor has it open (an older publication of it then dropped),
    // and looked at again with the other open documents.
    co_await count_edit(state, path);
    bool shown = false;
    {
      auto open = co_await state.open_documents->lock();
      if (opening == Opening::Open) (*open)[path].uri = uri;
      shown = open->contains(path);
    }
    analysis::ChangeOutcome stored =
        co_await store(state, std::move(host), std::move(change), version);
    for (std::string& warning : stored.warnings)
      co_await state.client.log_message(lspfw::MessageType::Warning, std::move(warning));
    if (shown) co_await publish_document_alone(state, uri, path);
    // Also when nothing was stored: the refresh superseded above is to be finished.
    co_await start_refresh(std::move(shared), refresh);
    co_return;
  }
  // `host` first, before anything this coroutine may wait for: its queue is served in order, so a
  // request that came after this edit reads the analysis after it. Counting the edit first could
  // wait for a worker sending the previous publication, and let such a request overtake the edit.
  HostGuard host = co_await state.host->lock();
  // Named first: g++ 12 mishandles a braced list built inside a co_await expression.
  const LookCause cause = {path};
  const bool moved = co_await take_in_model_moves(state, host, cause);
  if (opening == Opening::Open) {
    state.moved_away.erase(path);
  } else if (state.moved_away.contains(path)) {
    // The buffer of a model file a rename moved, changed before the editor saw the move: stored,
    // it would bring back a model no file holds.
    if (moved) co_await start_refresh(std::move(shared), supersede_refresh(state));
    co_return;
  }
  const std::uint64_t edit = co_await count_edit(state, path);
  if (opening == Opening::Open) {
    auto open = co_await state.open_documents->lock();
    (*open)[path].uri = uri;
  }
  analysis::ChangeOutcome stored = co_await store(state, std::move(host), std::move(change), version);
  for (std::string& warning : stored.warnings)
    co_await state.client.log_message(lspfw::MessageType::Warning, std::move(warning));
  // The document typed in takes a worker at once; an opening waits for a publication lane (a
  // session restored opens documents by the thousand).
  co_await publish_file_diagnostics(state, uri, path, edit,
                                    opening == Opening::Change ? Urgency::Typed : Urgency::Waits);
  co_await run_python_files(shared, std::move(stored.python_runs));
  // The readers of a moved model, open or not, read another file now, and so do those of a
  // project whose configuration changed.
  if (moved || stored.refresh_all) co_await start_refresh(std::move(shared), supersede_refresh(state));
}

}  // namespace

std::string apply_content_changes(std::string text,
                                  std::vector<lspfw::TextDocumentContentChangeEvent> changes,
                                  PositionEncoding encoding) {
  std::vector<analysis::TextChange> converted;
  converted.reserve(changes.size());
  for (lspfw::TextDocumentContentChangeEvent& change : changes) {
    std::optional<EditorRange> range;
    if (change.range) range = editor_range(*change.range);
    converted.push_back({range, std::move(change.text)});
  }
  return analysis::AnalysisHost::apply_text_changes(std::move(text), std::move(converted),
                                                    encoding);
}

asio::awaitable<void> did_open(std::shared_ptr<ServerState> state,
                               lspfw::DidOpenTextDocumentParams params) {
  const std::optional<std::string> odd = params.text_document.odd_version;
  const std::string& uri = params.text_document.uri;
  const std::optional<fs::path> path = co_await uri_to_path(*state, uri);
  if (!path) co_return;
  // Recorded before anything can wait: the changes that follow apply to it in order.
  state->document_texts.insert_or_assign(*path, params.text_document.text);
  co_await synchronise(state, uri, *path, std::move(params.text_document.text), Opening::Open,
                       usable_version(params.text_document.version, odd));
  if (odd) co_await log_odd_version(*state, "textDocument/didOpen", uri, *odd);
}

asio::awaitable<void> did_change(std::shared_ptr<ServerState> state,
                                 lspfw::DidChangeTextDocumentParams params) {
  const std::string& uri = params.text_document.uri;
  const std::optional<fs::path> path = co_await uri_to_path(*state, uri);  // a non-file URI is reported
  if (!path || params.content_changes.empty()) co_return;
  const auto known = state->document_texts.find(*path);
  if (params.content_changes.front().range && known == state->document_texts.end()) {
    // Applied to nothing, the range's text would stand for the whole document.
    std::string message = "textDocument/didChange of " + uri +
                          " changes a range of a document that was not opened; not applied";
    co_await state->client.log_message(lspfw::MessageType::Warning, std::move(message));
    co_return;
  }
  // Applied before anything can wait, so the next change applies to this one's result.
  std::string base = known == state->document_texts.end() ? std::string() : std::move(known->second);
  std::string text = apply_content_changes(std::move(base), std::move(params.content_changes),
                                           state->position_encoding.load());
  state->document_texts.insert_or_assign(*path, text);
  const std::optional<std::string> odd = params.text_document.odd_version;
  co_await synchronise(state, uri, *path, std::move(text), Opening::Change,
                       usable_version(params.text_document.version, odd));
  if (odd) co_await log_odd_version(*state, "textDocument/didChange", uri, *odd);
}

asio::awaitable<void> did_close(std::shared_ptr<ServerState> state,
                               lspfw::DidCloseTextDocumentParams params) {
  const std::optional<fs::path> path = co_await uri_to_path(*state, params.text_document.uri);
  if (!path) co_return;
  state->document_texts.erase(*path);
  bool changed = false;
  const LookCause cause = {*path};
  {
    HostGuard host = co_await state->host->lock();
    set_document_version(*state, *path, std::nullopt);
    // An editor that moves a file closes it under its old name.
    changed = co_await take_in_model_moves(*state, host, cause);
    changed = co_await forget_gone_files(*state, host, cause) || changed;
    // Under `host`, so an opening of the same path that comes next is recorded after it.
    auto open = co_await state->open_documents->lock();
    open->erase(*path);
  }
  // The editor's text goes with its document: what the file holds is the disk's again (or the file
  // leaves the workspace when no disk holds it), and what read it is published again, by one
  // refresh for both.
  const analysis::WatchedFileKind kind = analysis::AnalysisHost::watched_file_kind(*path);
  if (kind != analysis::WatchedFileKind::Python && kind != analysis::WatchedFileKind::Other)
    changed = co_await take_in_watched_file(state, *path, kind, DiskSource::Closed) || changed;
  if (changed) co_await start_refresh(state, supersede_refresh(*state));
}

}  // namespace quilm::lsp
