#include "lsp/publish.hpp"

#include "lsp/diagnostic_convert.hpp"
#include "lsp/documents.hpp"
#include "lsp/evaluation.hpp"
#include "lspfw/uri.hpp"
#include "runtime/runtime.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <algorithm>
#include <cstddef>
#include <atomic>
#include <exception>
#include <map>
#include <memory>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

namespace quilm::lsp {

DocumentPublication document_diagnostics(const analysis::Analysis& snapshot,
                                         const std::filesystem::path& path, std::size_t limit) {
  analysis::DocumentPublication found = snapshot.diagnostics(path, limit);
  DocumentPublication converted{{}, found.left_out};
  converted.diagnostics.reserve(found.diagnostics.size());
  for (const analysis::EditorDiagnostic& diagnostic : found.diagnostics)
    converted.diagnostics.push_back(to_lsp_diagnostic(diagnostic));
  return converted;
}

namespace {

// Helpers beside the first check after a load, over its revision: that check reads the parse and
// signatures of every file, and each helper (the check too, before it types the chain its document
// reads) takes the next file nobody took yet and computes what rests on that file alone; the check
// then finds it memoised or waits for the one under way. The first helper first computes what the
// check reads of the workspace as a whole. A write cancels them at their next query, and they
// stop. At most this many, leaving workers to the check and to other requests; fewer files than
// this are not worth the threads.
constexpr unsigned kWarmUpHelpers = 5;
constexpr std::size_t kWarmUpMinimumFiles = 64;

}  // namespace

void start_warm_up(asio::thread_pool& workers, const analysis::Analysis& snapshot,
                   const analysis::AnalysisHandle& handle, const std::filesystem::path& document) {
  auto plan = std::make_shared<analysis::WarmUp>(snapshot, handle);
  if (plan->file_count() < kWarmUpMinimumFiles) return;
  const unsigned processors = std::max(2u, runtime::usable_processors());
  for (unsigned helper = 0; helper < std::min(kWarmUpHelpers, processors - 2); ++helper)
    asio::post(workers, [plan, first = helper == 0] { plan->help(first); });
  // Here, on the check's own snapshot: the check then finds the chain typed and recurses down
  // none of it.
  plan->type_chain(snapshot, document);
}

namespace {

std::string left_out_message(const std::string& uri, std::size_t left_out) {
  return "Published the first " + std::to_string(analysis::kPublishedDiagnosticsLimit) +
         " diagnostics of " + uri + "; " + std::to_string(left_out) + " more left out";
}

// Notes what an open document was published with; a document not open is not followed.
void note_published(std::map<std::filesystem::path, OpenDocument>& open,
                    const std::filesystem::path& path, lspfw::Json diagnostics) {
  if (auto found = open.find(path); found != open.end())
    found->second.published = std::move(diagnostics);
}

// An edit's publication, sent from the worker that computed it (rather than after one more hop
// to the handler thread), under the lock the edit raised the document's number under: unless a
// later edit came, which publishes the document itself. Gives whether it was sent.
bool send_from_worker(ServerState& state, const std::string& uri, const std::filesystem::path& path,
                      std::uint64_t generation, DocumentPublication publication) {
  lspfw::Json params =
      lspfw::PublishDiagnosticsParams{uri, std::move(publication.diagnostics), std::nullopt};
  // Written once the lock is released: the frames' places in the output are taken under it.
  std::vector<lspfw::ClaimedWrite> writes;
  auto generations = state.edit_generations->lock_blocking();
  if (auto found = generations->find(path);
      found != generations->end() && found->second != generation) {
    return false;
  }
  writes.push_back(state.client.queue_notification("textDocument/publishDiagnostics", params));
  if (publication.left_out != 0) {
    const lspfw::Json log = lspfw::LogMessageParams{lspfw::MessageType::Info,
                                                    left_out_message(uri, publication.left_out)};
    writes.push_back(state.client.queue_notification("window/logMessage", log));
  }
  generations.release();
  for (lspfw::ClaimedWrite& write : writes) write.write();
  // Noted once sent, off the edit's path to the editor.
  note_published(*state.open_documents->lock_blocking(), path, std::move(params["diagnostics"]));
  return true;
}

// An open document other than the edited one, with its edit number when it was listed.
struct OtherDocument {
  std::filesystem::path path;
  std::string uri;
  std::uint64_t generation = 0;
};

// Listed on the worker once the edit's own publication is sent, so that listing them (a copy of
// each path) does not delay it. A document whose later edit is counted between its listing and its
// sending is left to that edit; one counted just before its listing, whose write then stops this
// at its next query, may be sent once from this snapshot before its own edit publishes it.
std::vector<OtherDocument> other_open_documents(ServerState& state,
                                                const std::filesystem::path& edited) {
  std::vector<OtherDocument> others;
  {
    auto open = state.open_documents->lock_blocking();
    others.reserve(open->size());
    for (const auto& [path, document] : *open) {
      if (path != edited) others.push_back({path, document.uri, 0});
    }
  }
  if (others.empty()) return others;
  auto generations = state.edit_generations->lock_blocking();
  for (OtherDocument& other : others) {
    if (auto found = generations->find(other.path); found != generations->end())
      other.generation = found->second;
  }
  return others;
}

// After an edit's own publication, on its worker and snapshot: each other open document whose
// diagnostics differ from those it was last published with is published again, in path order.
// The next write stops it (that edit does the same over its own revision); a document edited
// meanwhile is published by its own edit.
void republish_others(ServerState& state, const analysis::Analysis& snapshot,
                      const std::filesystem::path& edited) {
  const std::vector<OtherDocument> others = other_open_documents(state, edited);
  if (others.empty()) return;
  // The editor, woken by the edit's own publication, is often placed on this processor, which
  // these documents would then keep for milliseconds: it reads its publication first.
  std::this_thread::yield();
  for (const OtherDocument& other : others) {
    DocumentPublication publication;
    try {
      publication = document_diagnostics(snapshot, other.path);
    } catch (const inc::Cancelled&) {
      return;
    } catch (const inc::DepthLimitExceeded&) {
      continue;  // its own publication said so
    }
    {
      const lspfw::Json now = publication.diagnostics;
      auto open = state.open_documents->lock_blocking();
      auto found = open->find(other.path);
      // One not yet published is published by its own opening or edit: sent from here too, the
      // editor would get it twice, the second time after the edits that followed.
      if (found == open->end() || !found->second.published || *found->second.published == now)
        continue;
    }
    send_from_worker(state, other.uri, other.path, other.generation, std::move(publication));
  }
}

// The publication of one document; `refresh`, when set, names the refresh it belongs to, and it
// stops (sending nothing) once a newer refresh was asked for.
asio::awaitable<void> publish_document(ServerState& state, const std::string& uri,
                                       const std::filesystem::path& path,
                                       std::optional<std::uint64_t> edit,
                                       std::optional<std::uint64_t> refresh) {
  auto superseded = [&state, refresh] { return refresh && state.refresh_generation != *refresh; };
  const std::uint64_t generation = edit ? *edit : co_await edit_generation(state, path);
  runtime::Runtime* const warm_up =
      state.runtime != nullptr && state.warm_up_pending.exchange(false) ? state.runtime : nullptr;
  // What the helpers take their snapshots of (no revision of its own).
  std::optional<analysis::AnalysisHandle> warm_up_handle;
  if (warm_up) warm_up_handle = co_await analysis_handle(state);
  std::optional<DocumentPublication> publication;
  bool sent = false;
  while (!publication && !sent) {
    // A refresh superseded while it waited for a lock starts no evaluation the next edit would
    // have to wait for.
    if (superseded()) co_return;
    auto work = [path = path, warm_up, warm_up_handle](const analysis::Analysis& snapshot) {
      if (warm_up) start_warm_up(warm_up->workers(), snapshot, *warm_up_handle, path);
      return document_diagnostics(snapshot, path);
    };
    std::optional<std::string> failure;
    try {
      if (refresh) {
        publication = co_await evaluate_once(state, std::move(work));
      } else {
        // Sent from the worker over the snapshot it was computed on, which the other open
        // documents are then published over.
        // What the edit may have changed besides its own document is published after it.
        auto send = [&state, &uri, &path, generation, republish = edit.has_value(),
                     work = std::move(work)](const analysis::Analysis& snapshot) {
          if (!send_from_worker(state, uri, path, generation, work(snapshot))) return false;
          if (republish) republish_others(state, snapshot, path);
          return true;
        };
        // Not sent: a later edit publishes the document.
        if (!co_await evaluate_once(state, std::move(send))) co_return;
        sent = true;
      }
    } catch (const inc::Cancelled&) {
      // Again on the new revision, unless that write was an edit of this document.
    } catch (const inc::DepthLimitExceeded& e) {
      failure = e.what();
    }
    if (failure) {
      std::string message = "Diagnostics of " + uri + " not computed: " + *failure;
      co_await state.client.log_message(lspfw::MessageType::Warning, std::move(message));
      co_return;
    }
    if (!publication && !sent &&
        (superseded() || co_await edit_generation(state, path) != generation))
      co_return;
  }
  if (sent) co_return;
  // Sent under the lock an edit raises the document's number under, so no later edit's
  // publication can go out before this one.
  auto generations = co_await state.edit_generations->lock();
  if (auto found = generations->find(path);
      found != generations->end() && found->second != generation) {
    co_return;
  }
  if (superseded()) co_return;
  {
    auto open = co_await state.open_documents->lock();
    if (open->contains(path)) note_published(*open, path, lspfw::Json(publication->diagnostics));
  }
  lspfw::PublishDiagnosticsParams params{uri, std::move(publication->diagnostics), std::nullopt};
  co_await state.client.publish_diagnostics(std::move(params));
  if (publication->left_out != 0) {
    std::string message = left_out_message(uri, publication->left_out);
    co_await state.client.log_message(lspfw::MessageType::Info, std::move(message));
  }
}

}  // namespace

asio::awaitable<void> publish_file_diagnostics(ServerState& state, const std::string& uri,
                                               const std::filesystem::path& path,
                                               std::optional<std::uint64_t> edit) {
  co_await publish_document(state, uri, path, edit, std::nullopt);
}

namespace {

// How many known files a refresh takes at a time under the host's lock. The whole list at once
// held the handler thread, and every request waiting for the host, for milliseconds at 20,000
// files (for a hundred the first time, while the allocator grew).
constexpr std::size_t kRefreshBatch = 256;

// The next batch of known files from `next` on, which it moves past them. `last` is the last file
// the previous batch took: when files were registered or forgotten since, it goes on after it.
std::vector<std::filesystem::path> next_known_files(const analysis::KnownFiles& known,
                                                    std::size_t& next,
                                                    const std::filesystem::path* last) {
  const std::vector<std::filesystem::path>& paths = known.paths();
  if (last != nullptr && (next > paths.size() || paths[next - 1].native() != last->native())) {
    if (std::optional<std::size_t> at = known.position(*last)) next = *at + 1;
    next = std::min(next, paths.size());
  }
  const std::size_t end = std::min(paths.size(), next + kRefreshBatch);
  std::vector<std::filesystem::path> batch(paths.begin() + static_cast<std::ptrdiff_t>(next),
                                           paths.begin() + static_cast<std::ptrdiff_t>(end));
  next = end;
  return batch;
}

// The publications of refresh number `refresh`, which stop once a newer one was asked for.
asio::awaitable<void> refresh_documents(ServerState& state, std::uint64_t refresh) {
  // One started behind the edits of a burst may find itself superseded before it starts: then it
  // reads nothing of the host.
  if (state.refresh_generation != refresh) co_return;
  std::vector<std::filesystem::path> hosts;
  std::unordered_set<std::filesystem::path, analysis::PathHash> section_paths;
  // The SQL of Python models has no file of its own to publish on.
  std::unordered_set<std::filesystem::path, analysis::PathHash> python_models;
  {
    auto host = co_await state.host->lock();
    const analysis::WorkspaceView& view = host->view();
    for (const auto& [host_path, segments] : view.segments) {
      hosts.push_back(host_path);
      for (const analysis::ModelSegment& segment : segments)
        section_paths.insert(segment.virtual_path);
    }
    for (const auto& [path, origin] : view.python_origins) python_models.insert(path);
  }
  // An open document is published under the URI the editor named it by (`FILE://` stays so):
  // under another spelling the editor would keep the old diagnostics beside the new ones.
  std::unordered_map<std::filesystem::path, std::string, analysis::PathHash> opened;
  {
    auto open = co_await state.open_documents->lock();
    for (const auto& [path, document] : *open) opened.emplace(path, document.uri);
  }
  auto uri_of = [&opened](const std::filesystem::path& path) -> std::optional<std::string> {
    if (auto found = opened.find(path); found != opened.end()) return found->second;
    return lspfw::path_to_file_uri(path);
  };
  std::size_t next = 0;
  std::optional<std::filesystem::path> last;
  for (;;) {
    if (state.refresh_generation != refresh) co_return;
    std::vector<std::filesystem::path> batch;
    {
      auto host = co_await state.host->lock();
      batch = next_known_files(host->view().known_files, next, last ? &*last : nullptr);
    }
    if (batch.empty()) break;
    last = batch.back();
    for (const std::filesystem::path& path : batch) {
      if (state.refresh_generation != refresh) co_return;
      if (section_paths.contains(path) || python_models.contains(path)) continue;
      if (std::optional<std::string> uri = uri_of(path))
        co_await publish_document(state, *uri, path, std::nullopt, refresh);
    }
  }
  for (const std::filesystem::path& host : hosts) {
    if (state.refresh_generation != refresh) co_return;
    if (std::optional<std::string> uri = uri_of(host))
      co_await publish_document(state, *uri, host, std::nullopt, refresh);
  }
}

asio::awaitable<void> refresh_in_background(std::shared_ptr<ServerState> state,
                                            std::uint64_t refresh) {
  co_await refresh_documents(*state, refresh);
}

}  // namespace

asio::awaitable<void> refresh_all_diagnostics(ServerState& state) {
  // Raised before the first wait: the refresh under way (its evaluation cancelled by the write
  // that asked for this one) finds itself superseded as soon as it resumes.
  co_await refresh_documents(state, ++state.refresh_generation);
}

std::uint64_t supersede_refresh(ServerState& state) { return ++state.refresh_generation; }

asio::awaitable<void> start_refresh(std::shared_ptr<ServerState> state, std::uint64_t refresh) {
  if (state->runtime == nullptr) {
    co_await refresh_documents(*state, refresh);
    co_return;
  }
  runtime::Runtime& runtime = *state->runtime;
  runtime.spawn_on_handlers(refresh_in_background(std::move(state), refresh));
}

}  // namespace quilm::lsp
