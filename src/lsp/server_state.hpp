// The server object: the client handle and the editor-facing state every handler works on, each
// field shared and behind its own async mutex. The fields hold the analysis side's own records
// (paths, positions in Unicode scalar values), never protocol structures.
//
// Lock order: `host` first; `load_report` is taken alone, never while waiting for `host`;
// `edit_generations` is taken last of all, to read or raise a number (and to send one
// publication), and `open_documents` after it, to read or note what was published.
//
// Evaluations: the analysis runs on the runtime's workers over a snapshot of the host
// (lsp/evaluation.hpp), never on the handler thread, which only applies changes, under
// runtime::write_access while it holds `host`, one change under one access.
#pragma once

#include "analysis/analysis_fwd.hpp"
#include "lspfw/client.hpp"
#include "lspfw/protocol.hpp"
#include "runtime/async_mutex.hpp"

#include <asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quilm::runtime {
class Lanes;
class Runtime;
}

namespace quilm::lsp {

using analysis::LoadReport;
using analysis::PathMap;
using analysis::PathSet;

template <class T>
using Locked = std::shared_ptr<runtime::Guarded<T>>;

// A document the editor opened: the URI it was opened under, the diagnostics last published on it
// as the analysis gave them (none before its first publication), the edit number of the text they
// were computed on, and the revision at which they were last found current.
struct OpenDocument {
  std::string uri;
  std::shared_ptr<const analysis::DocumentPublication> published;
  std::uint64_t published_edit = 0;
  std::uint64_t current_at = 0;
};

// The pass that publishes again the open documents a change reached (lsp/publish.cpp): one at a
// time, on workers, never in a handler's slot. A write cancels it; a request while it runs makes
// it look again once it ends.
struct Republication {
  std::mutex mutex;
  bool running = false;  // a pass is under way (until its last lane ends)
  bool wanted = false;   // another was asked for meanwhile
  std::uint64_t wanted_at = 0;  // at that revision (0: any)
  // What it takes its snapshots from, set by the first publication.
  std::shared_ptr<const analysis::AnalysisHandle> handle;
  // The revision at which every open document was last found current.
  std::uint64_t current_at = 0;
};

// An edit's publication held back while more messages waited (see lsp/publish.cpp): the URI to
// publish on and the edit's number.
struct HeldPublication {
  std::string uri;
  std::uint64_t edit = 0;
};

// A model file a rename answered a move of: the server takes it in once the disk shows it made,
// with the files the same edit changed (those the editor has not open are read again then).
struct ExpectedMove {
  std::filesystem::path old_path;
  std::filesystem::path new_path;
  std::vector<std::filesystem::path> edited;
  // The paths the answer's own messages name: the edited files and both paths of the move
  // (filled by expect_model_move).
  PathSet answered;
  unsigned looks = 0;  // at the disk, which showed it not made
  // Looked at no more on every message, once the editor went on for a while without making it;
  // only a message naming one of its two paths looks again.
  bool declined = false;
};

// The versions of the open documents as the texts of the analysis stand: changed under the write
// access that stores a text, so a worker reading them while its snapshot lives (no write runs then)
// reads the version of each text its edits were computed on. A change touches its one entry; the
// whole map is copied only when read after a change (a copy per change cost the handler thread
// time proportional to the open documents at every keystroke, and the square of them at a
// session's opening). Any thread.
class VersionBoard {
 public:
  std::shared_ptr<const PathMap<std::int32_t>> read() const;
  void post(const std::filesystem::path& path, std::optional<std::int32_t> version);

 private:
  mutable std::mutex mutex_;
  PathMap<std::int32_t> versions_;
  // The copy last read, dropped by a change.
  mutable std::shared_ptr<const PathMap<std::int32_t>> read_;
};

struct ServerState;

// A worker's wait for one of the locks the handler thread's coroutines also take: nothing once the
// service has ended (a coroutine suspended while holding the lock never resumes then), so a pass
// under way ends and the process with it.
template <class T>
std::optional<typename runtime::Guarded<T>::Guard> lock_from_worker(const ServerState& state,
                                                                   runtime::Guarded<T>& guarded);

struct ServerState {
  lspfw::Client client;
  // The database and what is kept beside it (sections, Python-model origins, known files, project
  // roots, workspace folders), changed only through its apply_change, and the state of the Python
  // runs (caches, failed runs, run numbers).
  Locked<analysis::AnalysisHost> host;
  Locked<std::optional<LoadReport>> load_report;
  // The number of edits of each document (didOpen, didChange), by path: a publication whose
  // document was edited after it started is dropped, since the edit publishes it again.
  Locked<PathMap<std::uint64_t>> edit_generations;
  // The documents the editor opened, in path order, from didOpen to didClose (both change it under
  // `host`, so it follows them in arrival order): an edit publishes again those of the others
  // whose diagnostics it changed, compared with what they were last published with, and a change
  // the watcher reports of one of them leaves the editor's text in place.
  Locked<std::map<std::filesystem::path, OpenDocument>> open_documents;
  Republication republication;
  // Whether messages read wait to be dispatched: set by `async_main` while it serves; without it (a
  // handler tested alone) none ever waits. Handler thread only.
  std::function<bool()> messages_waiting;
  // Edits' publications held back until no message waits, by path. Handler thread only.
  std::map<std::filesystem::path, HeldPublication> held_publications;
  // Set once the protocol service has ended: the handler thread runs no coroutine any more, so a
  // lock one of them held stays held, and a worker waiting for it gives up (`lock_from_worker`).
  std::atomic<bool> served{false};
  // The state itself, for the tasks it starts on the workers (set by server_state_new).
  std::weak_ptr<ServerState> self;
  // Where background tasks run: set by `async_main`; without it (a handler tested alone) nothing is
  // spawned.
  runtime::Runtime* runtime = nullptr;
  // The lanes publications wait for, but the typed document's own (set with `runtime`; without
  // them every publication takes a worker at once).
  std::shared_ptr<runtime::Lanes> publication_lanes;
  // The unit of the characters of positions exchanged with the editor: set once by `initialize`
  // (Unicode scalar values when the editor offers "utf-32", else the protocol's UTF-16 code units)
  // and only read afterwards. Everything inside the server counts scalar values.
  std::atomic<PositionEncoding> position_encoding{PositionEncoding::Utf16};
  // Whether the editor takes the watcher of Python model files registered at run time: set by
  // `initialize`, read by `initialized`, both on the handler thread.
  bool watcher_registration_offered = false;
  // Whether hovers are answered in markdown (else in plain text): set once by `initialize`.
  bool hover_markdown = true;
  // What the editor applies of a workspace edit: set once by `initialize` (before it, nothing
  // declared: text edits in the `changes` shape only), read by the editing requests.
  lspfw::WorkspaceEditSupport edit_support;
  // The number of the newest refresh of every document asked for (a sources file edited, Python
  // models run again): an older refresh stops at its next evaluation or document, since the newer
  // one publishes every document on newer inputs. So at most one runs. Handler thread only.
  std::uint64_t refresh_generation = 0;
  // The version of each document the editor has open (didOpen, didChange, dropped at didClose),
  // recorded once its text is stored: the text edits of an open document carry it, so the editor
  // refuses an edit computed on other text. Handler thread only.
  PathMap<std::int32_t> document_versions;
  // The same, as the workers read them beside their snapshot (set_document_version posts both).
  std::shared_ptr<VersionBoard> version_board = std::make_shared<VersionBoard>();
  // The text of each document the editor has open, as its buffer reads after the changes so far:
  // what a ranged change applies to. Handler thread only.
  PathMap<std::string> document_texts;
  // The model files renames answered moves of, not yet seen made on disk (at most
  // kExpectedMovesKept, the latest), and the paths moves seen made left: a change of such a path
  // (the editor's buffer of the old file, sent before it saw the move) is not registered again,
  // while an opening is. Handler thread only.
  std::vector<ExpectedMove> expected_moves;
  PathSet moved_away;
  // The sources files not open in the editor that were last published with diagnostics, or that
  // the editor closed and a refresh is to publish: a publication that finds them clean clears them.
  // Handler thread only.
  PathSet sources_shown;
  // Set by a load, taken by the next publication: its check reads every file, and helpers on the
  // other workers compute what rests on each file alone beside it (see `publish.cpp`).
  std::atomic<bool> warm_up_pending{false};
};

std::shared_ptr<ServerState> server_state_new(lspfw::Client client);

// A handle to the host, taken under its lock (so a change under way is complete), for an evaluation
// on a worker, which takes its snapshot from it (lsp/evaluation.hpp). Holds no revision itself.
asio::awaitable<analysis::AnalysisHandle> analysis_handle(ServerState& state);

// Stops every evaluation under way and to come at its next query, for good (the host's own
// stopper, taken without waiting: call it before any handler runs).
std::function<void()> evaluation_stopper(ServerState& state);

// Records the version of the open document at `path` (none: closed) for the handler thread and
// posts it for the workers; call it under the write access that stores the text it belongs to.
void set_document_version(ServerState& state, const std::filesystem::path& path,
                          std::optional<std::int32_t> version);

// The number of edits of the document at `path` so far.
asio::awaitable<std::uint64_t> edit_generation(ServerState& state,
                                               const std::filesystem::path& path);
// The same, read under `host`, whose queue is served in arrival order: an edit that came before
// the caller's message has been counted, and none that came after it yet.
asio::awaitable<std::uint64_t> edit_generation_in_order(ServerState& state,
                                                        const std::filesystem::path& path);

template <class T>
std::optional<typename runtime::Guarded<T>::Guard> lock_from_worker(const ServerState& state,
                                                                   runtime::Guarded<T>& guarded) {
  for (;;) {
    if (auto guard = guarded.try_lock()) return guard;
    if (state.served.load()) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

}  // namespace quilm::lsp
