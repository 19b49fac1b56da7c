#include "lsp/publish.hpp"

#include "base/line_index.hpp"
#include "db/file_lines.hpp"
#include "incremental/incremental.hpp"
#include "lsp/diagnostic_convert.hpp"
#include "lsp/documents.hpp"
#include "lsp/evaluation.hpp"
#include "lspfw/uri.hpp"
#include "runtime/runtime.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <unordered_set>
#include <utility>
#include <variant>

namespace quilm::lsp {

void recount_positions(const db::Database& snapshot, const LineIndex& lines,
                       std::vector<db::Diagnostic>& diagnostics, PositionEncoding encoding) {
  if (diagnostics.empty()) return;
  // Frames name few files, each many times: one index per file, memoised across publications.
  db::PathLineIndexes frame_lines(snapshot);
  for (db::Diagnostic& diagnostic : diagnostics) {
    diagnostic.range = lines.to_protocol(diagnostic.range, encoding);
    auto* expansions =
        diagnostic.data ? std::get_if<db::ExpansionFrames>(&*diagnostic.data) : nullptr;
    if (!expansions) continue;
    std::vector<db::ExpansionFrame> frames = expansions->frames();
    for (db::ExpansionFrame& frame : frames) {
      if (!frame.file || !frame.range) continue;
      if (const LineIndex* frame_index = frame_lines.of(*frame.file))
        frame.range = frame_index->to_protocol(*frame.range, encoding);
    }
    *expansions = db::ExpansionFrames(std::move(frames));
  }
}

std::vector<lspfw::Diagnostic> to_protocol(const db::Database& snapshot,
                                           std::vector<analysis::PathDiagnostics> found,
                                           PositionEncoding encoding) {
  std::vector<lspfw::Diagnostic> out;
  for (analysis::PathDiagnostics& entry : found) {
    // A section's text is whole lines of its host's text, so counting over it gives the host's
    // characters.
    const std::optional<db::SourceFile> file = snapshot.find_source_file(entry.path);
    recount_positions(snapshot, *db::line_index(snapshot, *file), entry.diagnostics, encoding);
    for (const db::Diagnostic& diagnostic : entry.diagnostics) {
      lspfw::Diagnostic converted = to_lsp_diagnostic(diagnostic);
      converted.range.start.line =
          analysis::shifted_line(converted.range.start.line, entry.first_line);
      converted.range.end.line = analysis::shifted_line(converted.range.end.line, entry.first_line);
      out.push_back(std::move(converted));
    }
  }
  return out;
}

DocumentPublication document_diagnostics(const db::Database& snapshot,
                                         const std::filesystem::path& path,
                                         const std::optional<std::vector<ModelSegment>>& segments,
                                         PositionEncoding encoding, std::size_t limit) {
  analysis::DocumentDiagnostics found =
      analysis::document_diagnostics(snapshot, path, segments, limit);
  return {to_protocol(snapshot, std::move(found.paths), encoding), found.left_out};
}

namespace {

// Helpers beside the first check after a load, over its revision: that check reads the parse and
// signatures of every file one after another, and each helper takes the next file nobody took yet,
// from the end of the list since the check starts at its front, and computes what rests on that
// file alone; the check then finds it memoised or waits for the one under way. The first helper
// first computes what the check reads of the workspace as a whole. A write cancels them at their
// next query, and they stop. At most this many, leaving workers to the check and to other
// requests; fewer files than this are not worth the threads.
constexpr unsigned kWarmUpHelpers = 5;
constexpr std::size_t kWarmUpMinimumFiles = 64;

}  // namespace

void start_warm_up(asio::thread_pool& workers, const db::Database& snapshot,
                   const db::Database& handle) {
  auto files =
      std::make_shared<const std::vector<db::SourceFile>>(analysis::warm_up_files(snapshot));
  if (files->size() < kWarmUpMinimumFiles) return;
  auto taken = std::make_shared<std::atomic<std::size_t>>(0);
  const inc::Revision revision = snapshot.revision();
  const unsigned processors = std::max(2u, runtime::usable_processors());
  for (unsigned helper = 0; helper < std::min(kWarmUpHelpers, processors - 2); ++helper) {
    // The helper takes its snapshot when it starts: one that waited in the queue holding it would
    // keep a write waiting, and workers waiting for that write in their own snapshot would never
    // run the helper.
    asio::post(workers, [handle, revision, files, taken, first = helper == 0] {
      try {
        const db::Database snapshot = inc::snapshot(handle);
        if (snapshot.revision() != revision) return;  // the check's revision is gone
        if (first) analysis::warm_up_workspace(snapshot);
        for (std::size_t n = taken->fetch_add(1); n < files->size(); n = taken->fetch_add(1)) {
          analysis::warm_up_file(snapshot, (*files)[files->size() - 1 - n]);
        }
      } catch (const std::exception&) {
        // Cancelled by a write, or an error the check meets and reports itself.
      }
    });
  }
}

namespace {

asio::awaitable<std::optional<std::vector<ModelSegment>>> segments_of(
    ServerState& state, const std::filesystem::path& path) {
  auto file_segments = co_await state.file_segments->lock();
  auto entry = file_segments->find(path);
  if (entry == file_segments->end()) co_return std::nullopt;
  co_return entry->second;
}

// The publication of one document; `refresh`, when set, names the refresh it belongs to, and it
// stops (sending nothing) once a newer refresh was asked for.
asio::awaitable<void> publish_document(ServerState& state, const std::string& uri,
                                       std::optional<std::uint64_t> edit,
                                       std::optional<std::uint64_t> refresh) {
  auto superseded = [&state, refresh] {
    return refresh && state.refresh_generation != *refresh;
  };
  const std::optional<std::filesystem::path> path = co_await uri_to_path(state, uri);
  if (!path) co_return;
  const std::uint64_t generation = edit ? *edit : co_await edit_generation(state, *path);
  const PositionEncoding encoding = state.position_encoding.load();
  runtime::Runtime* const warm_up =
      state.runtime != nullptr && state.warm_up_pending.exchange(false) ? state.runtime : nullptr;
  // What the helpers take their snapshots of (no revision of its own).
  std::optional<db::Database> warm_up_handle;
  if (warm_up) warm_up_handle = co_await db_handle(state);
  std::optional<DocumentPublication> publication;
  while (!publication) {
    // A refresh superseded while it waited for a lock starts no evaluation the next edit would
    // have to wait for.
    if (superseded()) co_return;
    // Read again on every round: the write that cancelled the last one may have changed them.
    std::optional<std::vector<ModelSegment>> segments = co_await segments_of(state, *path);
    auto work = [path = *path, segments = std::move(segments), encoding, warm_up,
                 warm_up_handle](const db::Database& snapshot) {
      if (warm_up) start_warm_up(warm_up->workers(), snapshot, *warm_up_handle);
      return document_diagnostics(snapshot, path, segments, encoding);
    };
    std::optional<std::string> failure;
    try {
      publication = co_await evaluate_once(state, std::move(work));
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
    if (!publication && (superseded() || co_await edit_generation(state, *path) != generation))
      co_return;
  }
  // Sent under the lock an edit raises the document's number under, so no later edit's
  // publication can go out before this one.
  auto generations = co_await state.edit_generations->lock();
  if (auto found = generations->find(*path);
      found != generations->end() && found->second != generation) {
    co_return;
  }
  if (superseded()) co_return;
  lspfw::PublishDiagnosticsParams params{uri, std::move(publication->diagnostics), std::nullopt};
  co_await state.client.publish_diagnostics(std::move(params));
  if (publication->left_out != 0) {
    std::string message =
        "Published the first " + std::to_string(analysis::kPublishedDiagnosticsLimit) +
        " diagnostics of " + uri + "; " + std::to_string(publication->left_out) + " more left out";
    co_await state.client.log_message(lspfw::MessageType::Info, std::move(message));
  }
}

}  // namespace

asio::awaitable<void> publish_file_diagnostics(ServerState& state, const std::string& uri,
                                               std::optional<std::uint64_t> edit) {
  co_await publish_document(state, uri, edit, std::nullopt);
}

namespace {

// The publications of refresh number `refresh`, which stop once a newer one was asked for.
asio::awaitable<void> refresh_documents(ServerState& state, std::uint64_t refresh) {
  // One started behind the edits of a burst may find itself superseded before it starts: then it
  // copies no list of paths.
  if (state.refresh_generation != refresh) co_return;
  std::vector<std::filesystem::path> known;
  {
    auto known_files = co_await state.known_files->lock();
    known = known_files->paths();
  }
  std::vector<std::filesystem::path> hosts;
  std::unordered_set<std::filesystem::path, PathHash> section_paths;
  {
    auto file_segments = co_await state.file_segments->lock();
    for (const auto& [host, segments] : *file_segments) {
      hosts.push_back(host);
      for (const ModelSegment& segment : segments) section_paths.insert(segment.virtual_path);
    }
  }
  // The SQL of Python models has no file of its own to publish on.
  std::unordered_set<std::filesystem::path, PathHash> python_models;
  {
    auto origins = co_await state.python_origins->lock();
    for (const auto& [path, origin] : *origins) python_models.insert(path);
  }
  for (const std::filesystem::path& path : known) {
    if (state.refresh_generation != refresh) co_return;
    if (section_paths.contains(path) || python_models.contains(path)) continue;
    if (std::optional<std::string> uri = lspfw::path_to_file_uri(path))
      co_await publish_document(state, *uri, std::nullopt, refresh);
  }
  for (const std::filesystem::path& host : hosts) {
    if (state.refresh_generation != refresh) co_return;
    if (std::optional<std::string> uri = lspfw::path_to_file_uri(host))
      co_await publish_document(state, *uri, std::nullopt, refresh);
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
