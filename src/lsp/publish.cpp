#include "lsp/publish.hpp"

#include "analysis/analysis_host.hpp"
#include "lsp/diagnostic_convert.hpp"
#include "lsp/documents.hpp"
#include "lsp/evaluation.hpp"
#include "lspfw/uri.hpp"
#include "runtime/runtime.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <atomic>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

namespace quilm::lsp {

DocumentPublication protocol_form(const analysis::DocumentPublication& found) {
  DocumentPublication converted{{}, found.left_out};
  converted.diagnostics.reserve(found.diagnostics.size());
  for (const analysis::EditorDiagnostic& diagnostic : found.diagnostics)
    converted.diagnostics.push_back(to_lsp_diagnostic(diagnostic));
  return converted;
}

DocumentPublication document_diagnostics(const analysis::Analysis& snapshot,
                                         const std::filesystem::path& path, std::size_t limit) {
  return protocol_form(snapshot.diagnostics(path, limit));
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

// A document's diagnostics as the analysis gave them, and the revision they belong to.
struct Found {
  std::shared_ptr<const analysis::DocumentPublication> publication;
  std::uint64_t revision = 0;
};

Found find_diagnostics(const analysis::Analysis& snapshot, const std::filesystem::path& path) {
  return {std::make_shared<const analysis::DocumentPublication>(snapshot.diagnostics(path)),
          snapshot.database().revision()};
}

// Notes what an open document was published with; a document not open is not followed.
void note_published(std::map<std::filesystem::path, OpenDocument>& open,
                    const std::filesystem::path& path, const Found& found,
                    std::uint64_t generation) {
  if (auto document = open.find(path); document != open.end()) {
    document->second.published = found.publication;
    document->second.published_edit = generation;
    document->second.current_at = found.revision;
  }
}

// An edit's publication, sent from the worker that computed it (rather than after one more hop
// to the handler thread), under the lock the edit raised the document's number under: unless a
// later edit came, which publishes the document itself. Gives whether it was sent.
//
// `replaced`, when set, is what the document was published with when the republication listed it:
// then it is sent only while that is still so, and noted before it is sent, so that of two passes
// at one revision only one sends it.
bool send_from_worker(
    ServerState& state, const std::string& uri, const std::filesystem::path& path,
    std::uint64_t generation, const Found& found,
    const std::shared_ptr<const analysis::DocumentPublication>* replaced = nullptr) {
  DocumentPublication publication = protocol_form(*found.publication);
  lspfw::Json params =
      lspfw::PublishDiagnosticsParams{uri, std::move(publication.diagnostics), std::nullopt};
  // Written once the lock is released: the frames' places in the output are taken under it.
  std::vector<lspfw::ClaimedWrite> writes;
  auto generations = lock_from_worker(state, *state.edit_generations);
  if (!generations) return false;
  if (auto current = (*generations)->find(path);
      current != (*generations)->end() && current->second != generation) {
    return false;
  }
  if (replaced != nullptr) {
    auto open = lock_from_worker(state, *state.open_documents);
    if (!open) return false;
    auto document = (*open)->find(path);
    if (document == (*open)->end() || document->second.published != *replaced) return false;
    note_published(**open, path, found, generation);
  }
  writes.push_back(state.client.queue_notification("textDocument/publishDiagnostics", params));
  if (publication.left_out != 0) {
    const lspfw::Json log = lspfw::LogMessageParams{lspfw::MessageType::Info,
                                                    left_out_message(uri, publication.left_out)};
    writes.push_back(state.client.queue_notification("window/logMessage", log));
  }
  generations.reset();
  for (lspfw::ClaimedWrite& write : writes) write.write();
  // Noted once sent, off the edit's path to the editor.
  if (replaced == nullptr) {
    if (auto open = lock_from_worker(state, *state.open_documents))
      note_published(**open, path, found, generation);
  }
  return true;
}

// An open document published before, as the republication found it listed.
struct Listed {
  std::filesystem::path path;
  std::string uri;
  std::shared_ptr<const analysis::DocumentPublication> published;
  std::uint64_t generation = 0;
};

// One republication pass over the open documents not yet found current at its revision, shared by
// the lanes that work through them, each over its own snapshot. The documents are listed as the
// lanes take them, a batch at a time in path order: while documents are opened one after another,
// each opening's write cancels the pass the one before it started, and a pass that listed every
// open document first cost as much as the openings themselves.
struct Pass {
  std::uint64_t revision = 0;
  std::mutex listing;  // over `after`
  std::optional<std::filesystem::path> after;  // the last open document the listing went past
  std::atomic<bool> listed_all{false};  // the listing went past the last open document
  std::atomic<std::size_t> taken{0};
  std::atomic<std::size_t> looked_at{0};
  std::atomic<unsigned> lanes{1};
};

// How many documents a lane takes at once, and notes as found current under one lock.
constexpr std::size_t kTakenTogether = 64;

// Replaces `batch` with the next open documents of the pass published before whose diagnostics
// were not yet found current at its revision, each with its edit number; empty once there are no
// more. One not yet published is published by its own opening, and one edited since its last
// publication by its own edit: sent from here too, the editor would get it twice.
void take_documents(ServerState& state, Pass& pass, std::vector<Listed>& batch) {
  batch.clear();
  std::lock_guard<std::mutex> listing(pass.listing);
  if (pass.listed_all.load()) return;
  // Both held, numbers first (the lock order): a document whose edit is counted after its listing
  // is left to that edit, which publishes it.
  auto generations = lock_from_worker(state, *state.edit_generations);
  if (!generations) return;
  auto open = lock_from_worker(state, *state.open_documents);
  if (!open) return;
  auto it = pass.after ? (*open)->upper_bound(*pass.after) : (*open)->begin();
  for (; it != (*open)->end() && batch.size() < kTakenTogether; ++it) {
    const auto& [path, document] = *it;
    pass.after = path;
    if (!document.published || document.current_at == pass.revision) continue;
    const auto number = (*generations)->find(path);
    const std::uint64_t generation = number == (*generations)->end() ? 0 : number->second;
    if (generation != document.published_edit) continue;
    batch.push_back({path, document.uri, document.published, generation});
  }
  if (it == (*open)->end()) pass.listed_all = true;
  pass.taken.fetch_add(batch.size());
}

// A document the pass found current at its revision: what it was published with holds (`fresh`,
// when set, is the same formed again with a new stamp).
struct Current {
  const Listed* document = nullptr;
  std::shared_ptr<const analysis::DocumentPublication> fresh;
};

// Notes that the documents' diagnostics at `revision` are those they were published with, each
// unless it was published again since. One lock for many: taken once per document, the lock's
// traffic cost the pass more than the documents' own checks.
void note_current(ServerState& state, std::vector<Current>& found, std::uint64_t revision) {
  if (found.empty()) return;
  if (auto open = lock_from_worker(state, *state.open_documents)) {
    for (Current& current : found) {
      auto document = (*open)->find(current.document->path);
      if (document == (*open)->end() ||
          document->second.published != current.document->published)
        continue;
      document->second.current_at = revision;
      if (current.fresh) document->second.published = std::move(current.fresh);
    }
  }
  found.clear();
}

// More lanes than one only when documents are left after a first batch, and at most this many
// lanes: a pass over thousands ends well before a typist's next keystroke, and leaves workers to
// that keystroke's own check.
constexpr unsigned kPassLanes = 4;

// Looks at the next documents of the pass over `snapshot`, at the pass's revision: each whose
// diagnostics differ from those it was last published with is published again. The engine tells
// which of them a change reached: the stamp of what their checks accumulated stays the same unless
// a check ran again, so the others cost a re-validation of their memos and nothing is formed for
// them; the reached ones are compared as the analysis gives them. At most `batches` batches.
// Throws when a write comes (Interruption::Cancelled).
void look_at_documents(ServerState& state, Pass& pass, const analysis::Analysis& snapshot,
                       std::size_t batches = SIZE_MAX) {
  std::vector<Listed> batch;
  // Noted a batch at a time, and those looked at before a write cancels the pass too.
  std::vector<Current> current;
  current.reserve(kTakenTogether);
  try {
    for (; batches > 0; --batches) {
      take_documents(state, pass, batch);
      if (batch.empty()) break;
      for (const Listed& document : batch) {
        std::shared_ptr<const analysis::DocumentPublication> fresh;
        try {
          if (!snapshot.diagnostics_stamp(document.path).same_as(document.published->stamp))
            fresh = std::make_shared<const analysis::DocumentPublication>(
                snapshot.diagnostics(document.path));
        } catch (const std::exception& error) {
          // Too deep: its own publication said so.
          if (analysis::Analysis::interruption(error) != analysis::Interruption::TooDeep) throw;
        }
        if (!fresh || fresh->same_diagnostics(*document.published)) {
          current.push_back({&document, std::move(fresh)});
        } else {
          send_from_worker(state, document.uri, document.path, document.generation,
                           Found{std::move(fresh), pass.revision}, &document.published);
        }
        pass.looked_at.fetch_add(1);
      }
      note_current(state, current, pass.revision);
    }
  } catch (...) {
    note_current(state, current, pass.revision);
    throw;
  }
}

void start_pass(std::shared_ptr<ServerState> state, std::uint64_t asked_at);

// The pass's last lane to end notes the revision as looked at in whole, when it was, and starts
// the next pass when one was asked for meanwhile.
void end_lane(const std::shared_ptr<ServerState>& state, Pass& pass) {
  if (pass.lanes.fetch_sub(1) != 1) return;
  Republication& republication = state->republication;
  std::uint64_t asked_at = 0;
  {
    std::lock_guard<std::mutex> lock(republication.mutex);
    if (pass.listed_all.load() && pass.looked_at.load() == pass.taken.load())
      republication.current_at = pass.revision;
    if (!republication.wanted) {
      republication.running = false;
      return;
    }
    republication.wanted = false;
    asked_at = std::exchange(republication.wanted_at, 0);
  }
  start_pass(state, asked_at);
}

// A lane over a snapshot of its own, taken when it starts: none is held while it waits in the
// workers' queue (a write would wait for it). A revision other than the pass's ends it at once.
void run_lane(const std::shared_ptr<ServerState>& state, Pass& pass,
              const analysis::AnalysisHandle& handle) {
  try {
    const analysis::Analysis snapshot = handle.snapshot();
    if (snapshot.database().revision() == pass.revision) look_at_documents(*state, pass, snapshot);
  } catch (const std::exception&) {
    // Cancelled by a write; anything else the documents' own publications report.
  }
  end_lane(state, pass);
}

// A pass at the revision a snapshot taken now has: nothing when that revision has been looked at
// in whole already, or when it is not `asked_at` (0: any), the revision of the publication that
// asked for it: a write came since, whose own publication asks again once it is sent (one not
// after an edit, of the documents a watched file changed, publishes them itself: the pass would
// race it and send them twice); else the documents not yet found current at it, on up to
// kPassLanes lanes. A pass a write cancels ends: the publication after that write asks again.
void start_pass(std::shared_ptr<ServerState> state, std::uint64_t asked_at) {
  auto pass = std::make_shared<Pass>();
  std::shared_ptr<const analysis::AnalysisHandle> handle;
  {
    std::lock_guard<std::mutex> lock(state->republication.mutex);
    handle = state->republication.handle;
  }
  try {
    const analysis::Analysis snapshot = handle->snapshot();
    pass->revision = snapshot.database().revision();
    bool looked_at = asked_at != 0 && asked_at != pass->revision;
    {
      std::lock_guard<std::mutex> lock(state->republication.mutex);
      looked_at |= state->republication.current_at == pass->revision;
    }
    if (!looked_at) {
      // A first batch alone: while documents are opened one after another, the next opening's
      // write cancels the pass within it, and lanes started at once would each have taken a
      // snapshot and a batch for nothing.
      look_at_documents(*state, *pass, snapshot, 1);
      if (!pass->listed_all.load() && state->runtime != nullptr) {
        const unsigned lanes =
            std::min(kPassLanes, std::max(2u, runtime::usable_processors() / 2));
        pass->lanes = lanes;
        for (unsigned lane = 1; lane < lanes; ++lane)
          asio::post(state->runtime->workers(), [state, pass, handle] {
            run_lane(state, *pass, *handle);
          });
      }
      look_at_documents(*state, *pass, snapshot);
    }
  } catch (const std::exception&) {
    // Cancelled by a write; anything else the documents' own publications report.
  }
  end_lane(state, *pass);
}

// The pass that publishes again every other document the editor opened whose diagnostics differ
// from those it was last published with: on a worker, outside every handler's slot, one at a time;
// a request while it runs makes it look again once it ends, and a write cancels it (the
// publication after that write asks again). A pass at a revision it has already looked at in
// whole does nothing.
void start_republication(ServerState& state, std::uint64_t asked_at) {
  std::shared_ptr<ServerState> shared = state.self.lock();
  if (!shared || state.runtime == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(state.republication.mutex);
    if (!state.republication.handle) return;
    // Asked by the publication of a revision a write has replaced since: a pass would find just
    // that and do nothing (revisions only grow). While documents are opened back to back this is
    // most publications, and posting a pass for each woke an idle worker per opening.
    if (asked_at != 0 && state.republication.handle->database().revision() != asked_at) return;
    if (state.republication.running) {
      // The pass under way starts another when it ends, at the newest revision asked for.
      Republication& republication = state.republication;
      republication.wanted_at = republication.wanted && (republication.wanted_at == 0 || asked_at == 0)
                                    ? 0
                                    : std::max(republication.wanted_at, asked_at);
      republication.wanted = true;
      return;
    }
    state.republication.running = true;
  }
  asio::post(state.runtime->workers(), [shared = std::move(shared), asked_at] {
    // The editor, woken by the publication just sent, is often placed on this processor: it
    // reads that publication first.
    std::this_thread::yield();
    start_pass(shared, asked_at);
  });
}

// What the republication takes its snapshots from, taken once.
asio::awaitable<void> keep_republication_handle(ServerState& state) {
  {
    std::lock_guard<std::mutex> lock(state.republication.mutex);
    if (state.republication.handle) co_return;
  }
  auto handle = std::make_shared<const analysis::AnalysisHandle>(co_await analysis_handle(state));
  std::lock_guard<std::mutex> lock(state.republication.mutex);
  if (!state.republication.handle) state.republication.handle = std::move(handle);
}

// The warm-up helpers the first publication after a load starts beside it, with the handle they
// take their snapshots from (no revision of its own); none for any later publication.
struct WarmUpStart {
  runtime::Runtime* runtime = nullptr;
  std::optional<analysis::AnalysisHandle> handle;
};

asio::awaitable<WarmUpStart> warm_up_start(ServerState& state) {
  WarmUpStart start;
  if (state.runtime != nullptr && state.warm_up_pending.exchange(false)) {
    start.runtime = state.runtime;
    start.handle = co_await analysis_handle(state);
  }
  co_return start;
}

// The lanes a publication of this urgency waits for; none to take a worker at once.
runtime::Lanes* lanes_for(const ServerState& state, Urgency urgency) {
  return urgency == Urgency::Waits ? state.publication_lanes.get() : nullptr;
}

// `work` on a worker until it runs to its end: again on the new revision after a write that
// cancelled it, unless `given_up()` (a newer refresh), the document was edited meanwhile (that
// edit publishes it), or `held()` (it is then published later). None when given up or held, or
// when a query chain went too deep (logged).
template <class Work, class GivenUp, class Held>
asio::awaitable<std::optional<EvaluationResult<Work>>> evaluate_publication(
    ServerState& state, const std::string& uri, const std::filesystem::path& path,
    std::uint64_t generation, Work work, GivenUp given_up, Held held, Urgency urgency) {
  for (;;) {
    // Given up while it waited for a lock: it starts no evaluation the next edit would have to
    // wait for.
    if (given_up()) co_return std::nullopt;
    std::optional<std::string> failure;
    try {
      co_return co_await evaluate_once(state, work, lanes_for(state, urgency));
    } catch (const std::exception& error) {
      const std::optional<analysis::Interruption> why = analysis::Analysis::interruption(error);
      if (!why) throw;
      // Cancelled: again on the new revision, unless that write was an edit of this document.
      if (*why == analysis::Interruption::TooDeep) failure = error.what();
    }
    if (failure) {
      std::string message = "Diagnostics of " + uri + " not computed: " + *failure;
      co_await state.client.log_message(lspfw::MessageType::Warning, std::move(message));
      co_return std::nullopt;
    }
    if (given_up() || co_await edit_generation(state, path) != generation) co_return std::nullopt;
    if (held()) co_return std::nullopt;
  }
}

// Holds the publication of edit number `edit` of the document, unless a later edit's is held.
void hold_publication(ServerState& state, const std::filesystem::path& path,
                      HeldPublication publication) {
  auto [place, added] = state.held_publications.try_emplace(path, publication);
  if (!added && place->second.edit <= publication.edit) place->second = std::move(publication);
}

bool messages_waiting(const ServerState& state) {
  return state.messages_waiting && state.messages_waiting();
}

// A refresh's publication, sent from the handler thread, where the refresh's number is read:
// under the lock an edit raises the document's number under, so no later edit's publication can
// go out before this one, and not once a newer refresh was asked for.
template <class Superseded>
asio::awaitable<bool> send_refreshed(ServerState& state, const std::string& uri,
                                     const std::filesystem::path& path, std::uint64_t generation,
                                     const Found& publication, Superseded superseded) {
  DocumentPublication converted = protocol_form(*publication.publication);
  auto generations = co_await state.edit_generations->lock();
  if (auto found = generations->find(path);
      found != generations->end() && found->second != generation) {
    co_return false;
  }
  if (superseded()) co_return false;
  {
    auto open = co_await state.open_documents->lock();
    note_published(*open, path, publication, generation);
  }
  lspfw::PublishDiagnosticsParams params{uri, std::move(converted.diagnostics), std::nullopt};
  co_await state.client.publish_diagnostics(std::move(params));
  if (converted.left_out != 0) {
    std::string message = left_out_message(uri, converted.left_out);
    co_await state.client.log_message(lspfw::MessageType::Info, std::move(message));
  }
  co_return true;
}

// The publication of one document; `refresh`, when set, names the refresh it belongs to, and it
// stops (sending nothing) once a newer refresh was asked for. Gives whether it asked for a
// republication (an edit's, once sent).
asio::awaitable<bool> publish_document(ServerState& state, const std::string& uri,
                                       const std::filesystem::path& path,
                                       std::optional<std::uint64_t> edit,
                                       std::optional<std::uint64_t> refresh, Urgency urgency) {
  auto superseded = [&state, refresh] { return refresh && state.refresh_generation != *refresh; };
  const auto never = [] { return false; };
  const std::uint64_t generation = edit ? *edit : co_await edit_generation(state, path);
  // The next message waits already (documents opened by the thousand): its write would most
  // likely cancel this check on every worker at once. Held for when none waits; the held
  // publication asks for the republication. The worker woken for its evaluation is let go.
  if (edit && messages_waiting(state)) {
    hold_publication(state, path, {uri, generation});
    if (state.runtime != nullptr) state.runtime->withdraw_expected_evaluation();
    co_return true;
  }
  const WarmUpStart warm_up = co_await warm_up_start(state);
  // Once per server: the handle the republication after the edits takes its snapshots from.
  if (edit) co_await keep_republication_handle(state);
  auto work = [path = path, warm_up](const analysis::Analysis& snapshot) {
    if (warm_up.runtime) start_warm_up(warm_up.runtime->workers(), snapshot, *warm_up.handle, path);
    return find_diagnostics(snapshot, path);
  };
  if (refresh) {
    const std::optional<Found> found = co_await evaluate_publication(
        state, uri, path, generation, std::move(work), superseded, never, urgency);
    if (found) co_await send_refreshed(state, uri, path, generation, *found, superseded);
    co_return false;
  }
  // Sent from the worker over the snapshot it was computed on; what the edit changed besides its
  // own document is looked for after it, by a pass of its own on a worker.
  auto send = [&state, &uri, &path, generation, republish = edit.has_value(),
               work = std::move(work)](const analysis::Analysis& snapshot) {
    const Found found = work(snapshot);
    if (!send_from_worker(state, uri, path, generation, found)) return false;
    if (republish) start_republication(state, found.revision);
    return true;
  };
  // Cancelled while the next message waits, whose write would most likely cancel it again: held
  // for when none waits. The held publication asks for the republication once sent.
  bool was_held = false;
  auto hold = [&state, &uri, &path, generation, &was_held, for_edit = edit.has_value()] {
    if (!for_edit || !messages_waiting(state)) return false;
    hold_publication(state, path, {uri, generation});
    was_held = true;
    return true;
  };
  // Not sent: a later edit publishes the document.
  const std::optional<bool> sent =
      co_await evaluate_publication(state, uri, path, generation, std::move(send), never, hold,
                                    urgency);
  co_return was_held || (sent.value_or(false) && edit.has_value());
}

// Publishes the held publications `queue` gives, one at a time; holds them again while messages
// wait.
asio::awaitable<void> publish_held_lane(
    std::shared_ptr<ServerState> state,
    std::shared_ptr<std::deque<std::pair<std::filesystem::path, HeldPublication>>> queue) {
  while (!queue->empty()) {
    auto [path, held] = std::move(queue->front());
    queue->pop_front();
    if (messages_waiting(*state)) {
      hold_publication(*state, path, std::move(held));
      continue;
    }
    co_await publish_file_diagnostics(*state, held.uri, path, held.edit, Urgency::Waits);
  }
}

}  // namespace

asio::awaitable<void> publish_file_diagnostics(ServerState& state, const std::string& uri,
                                               const std::filesystem::path& path,
                                               std::optional<std::uint64_t> edit, Urgency urgency) {
  // Also when the publication was dropped or failed: the write before it may have reached other
  // documents. One sent asked for it itself, and is not asked twice: a second request while the
  // pass runs would start it again at once after the next write, beside that write's own check.
  const bool asked = co_await publish_document(state, uri, path, edit, std::nullopt, urgency);
  if (!asked) start_republication(state, 0);
}

std::vector<asio::awaitable<void>> publish_held(std::shared_ptr<ServerState> state) {
  std::vector<asio::awaitable<void>> lanes;
  if (state->held_publications.empty()) return lanes;
  auto queue = std::make_shared<std::deque<std::pair<std::filesystem::path, HeldPublication>>>();
  for (auto& [path, held] : state->held_publications) queue->emplace_back(path, std::move(held));
  state->held_publications.clear();
  const std::size_t workers = state->runtime != nullptr ? state->runtime->worker_count() : 1;
  const std::size_t count = std::min(queue->size(), std::max<std::size_t>(1, workers));
  for (std::size_t lane = 0; lane < count; ++lane) lanes.push_back(publish_held_lane(state, queue));
  return lanes;
}

asio::awaitable<void> publish_document_alone(ServerState& state, const std::string& uri,
                                             const std::filesystem::path& path) {
  co_await publish_document(state, uri, path, std::nullopt, std::nullopt, Urgency::Typed);
}

namespace {

// Publishes a project's sources file as the analysis reads it now when `followed` (the editor's
// last publication of it is to be replaced), when it shows diagnostics, or to clear those such a
// publication showed before; a file that showed nothing and shows nothing is not sent. Not sent
// either once `superseded()`.
template <class Superseded>
asio::awaitable<void> publish_sources_file(ServerState& state, const std::string& uri,
                                           const std::filesystem::path& path, bool followed,
                                           Superseded superseded) {
  const std::uint64_t generation = co_await edit_generation(state, path);
  auto work = [path](const analysis::Analysis& snapshot) {
    return find_diagnostics(snapshot, path);
  };
  const auto never = [] { return false; };
  const std::optional<Found> found = co_await evaluate_publication(
      state, uri, path, generation, std::move(work), superseded, never, Urgency::Waits);
  if (!found) co_return;
  const bool shows = !found->publication->diagnostics.empty();
  if (!followed && !shows && !state.sources_shown.contains(path)) co_return;
  if (!co_await send_refreshed(state, uri, path, generation, *found, superseded)) co_return;
  if (shows) {
    state.sources_shown.insert(path);
  } else {
    state.sources_shown.erase(path);
  }
}

}  // namespace

asio::awaitable<void> publish_sources_from_disk(ServerState& state,
                                                const std::filesystem::path& path, bool closed,
                                                bool refresh_follows) {
  // Open, or just closed: what the editor was last sent of it is to follow the disk's text.
  bool followed = closed;
  std::optional<std::string> uri;
  {
    auto open = co_await state.open_documents->lock();
    if (auto document = open->find(path); document != open->end()) {
      uri = document->second.uri;
      followed = true;
    }
  }
  // Published by the refresh, once: sent here as well, a warning would reach the editor twice. A
  // file just closed is noted as shown, so the refresh also clears what the editor's text showed.
  if (refresh_follows && !uri) {
    if (closed) state.sources_shown.insert(path);
    co_return;
  }
  if (!uri) uri = lspfw::path_to_file_uri(path);
  if (!uri) co_return;
  co_await publish_sources_file(state, *uri, path, followed, [] { return false; });
}

namespace {

// How many known files a refresh takes at a time under the host's lock. The whole list at once
// held the handler thread, and every request waiting for the host, for milliseconds at 20,000
// files (for a hundred the first time, while the allocator grew).
constexpr std::size_t kRefreshBatch = 256;

// The publications of refresh number `refresh`, which stop once a newer one was asked for.
asio::awaitable<void> refresh_documents(ServerState& state, std::uint64_t refresh) {
  // One started behind the edits of a burst may find itself superseded before it starts: then it
  // reads nothing of the host.
  if (state.refresh_generation != refresh) co_return;
  std::vector<std::filesystem::path> hosts;
  std::unordered_set<std::filesystem::path, analysis::PathHash> section_paths;
  // The SQL of Python models has no file of its own to publish on.
  std::unordered_set<std::filesystem::path, analysis::PathHash> python_models;
  std::vector<std::filesystem::path> sources;
  {
    auto host = co_await state.host->lock();
    const analysis::WorkspaceView& view = host->view();
    for (const auto& [host_path, segments] : view.segments) {
      hosts.push_back(host_path);
      for (const analysis::ModelSegment& segment : segments)
        section_paths.insert(segment.virtual_path());
    }
    for (const auto& [path, origin] : view.python_origins) python_models.insert(*path);
    sources = host->sources_files();
  }
  for (const std::filesystem::path& shown : state.sources_shown) {
    if (std::find(sources.begin(), sources.end(), shown) == sources.end())
      sources.push_back(shown);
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
  // Resumed by the number of the last file taken, not by its place: files before it may leave the
  // list meanwhile (a model renamed), and so may that file itself.
  std::uint64_t after = 0;
  for (;;) {
    if (state.refresh_generation != refresh) co_return;
    std::vector<std::filesystem::path> batch;
    {
      auto host = co_await state.host->lock();
      batch = host->known_files_after(after, kRefreshBatch);
    }
    if (batch.empty()) break;
    for (const std::filesystem::path& path : batch) {
      if (state.refresh_generation != refresh) co_return;
      if (section_paths.contains(path) || python_models.contains(path)) continue;
      if (std::optional<std::string> uri = uri_of(path))
        co_await publish_document(state, *uri, path, std::nullopt, refresh, Urgency::Waits);
    }
  }
  for (const std::filesystem::path& host : hosts) {
    if (state.refresh_generation != refresh) co_return;
    if (std::optional<std::string> uri = uri_of(host))
      co_await publish_document(state, *uri, host, std::nullopt, refresh, Urgency::Waits);
  }
  // Then the sources files, as a disk change publishes them: those with diagnostics (a warning
  // already on disk at the load shows with the diagnostics of the models reading the file), and
  // those shown with some before, to clear them (mended, the project gone). An open one is the
  // editor's, whose messages publish it.
  auto superseded = [&state, refresh] { return state.refresh_generation != refresh; };
  for (const std::filesystem::path& path : sources) {
    if (superseded()) co_return;
    if (opened.contains(path)) continue;
    if (std::optional<std::string> uri = lspfw::path_to_file_uri(path))
      co_await publish_sources_file(state, *uri, path, false, superseded);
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
