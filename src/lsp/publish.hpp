// Publication of diagnostics. Only what each open document was last published with is kept, as the
// analysis gave it (to tell which of them a change reached): each publication reads a document's
// diagnostics afresh from the analysis (counted in the unit agreed with the editor) and converts
// them to the protocol's form, all on a worker over one snapshot (the text and the diagnostics
// belong together), and sends them. A multi-model file is published as one document whose list joins its
// sections' lists, each shifted down to the host file's lines.
#pragma once

#include "analysis/analysis.hpp"
#include "lsp/server_state.hpp"
#include "lspfw/protocol.hpp"

#include <asio/awaitable.hpp>

namespace asio {
class thread_pool;
}

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quilm::lsp {

// What the editor receives for one document: its diagnostics in the protocol's form, the first
// ones up to the publication limit; `left_out` counts the others.
struct DocumentPublication {
  std::vector<lspfw::Diagnostic> diagnostics;
  std::size_t left_out = 0;
};
DocumentPublication protocol_form(const analysis::DocumentPublication& found);
DocumentPublication document_diagnostics(const analysis::Analysis& snapshot,
                                         const std::filesystem::path& path,
                                         std::size_t limit = analysis::kPublishedDiagnosticsLimit);

// Helpers beside the first check after a load (whose work reads every file's parse and
// signatures): they compute what rests on each file alone, over `snapshot`'s revision, on up to
// five of `workers` (fewer on small machines, none for fewer than 64 files), and the check finds it
// memoised. Each takes its own snapshot of `handle` (which holds no revision) when it starts, and
// does nothing when the revision has moved on; a write cancels them. Then, on the calling thread
// over `snapshot`, types the model at `document` (none when empty) and the chain of models it
// reads in dependency order, while the helpers read the files and then the trees the typing comes
// to next.
void start_warm_up(asio::thread_pool& workers, const analysis::Analysis& snapshot,
                   const analysis::AnalysisHandle& handle, const std::filesystem::path& document);

// How many publications evaluate at once (`ServerState::publication_lanes`), whatever the number
// of processors: a burst of documents opened at once costs no more CPU on six processors than on
// two, and comes no later (the handler thread taking the openings in is what it waits for).
inline constexpr unsigned kPublicationLanes = 2;

// Whether a publication waits for one of the publication lanes (documents opened, publications
// held back, refreshed or asked by a Python run or the disk), or takes a worker at once: the
// document the user types in, and a sources file's own while it is edited.
enum class Urgency { Typed, Waits };

// Publishes the document's diagnostics on the URI exactly as given, without a version; an empty
// list clears them. A document with more than 10,000 publishes its first 10,000, and an info log
// line says how many were left out. An evaluation cancelled by a write runs again on the new
// revision, unless the write was an edit of this document, which publishes it itself: then, as when
// such an edit comes while the evaluation runs, nothing is sent. An edit's publication is held
// while more messages wait, from its start or once a write cancelled it (see publish_held).
// `edit` is the document's edit number (edit_generation) when an edit asks for the publication;
// otherwise the number it has now.
// `path` is the file `uri` names, as the caller converted it. Then asks for a republication.
// `urgency`: whether its evaluation waits for a publication lane.
asio::awaitable<void> publish_file_diagnostics(ServerState& state, const std::string& uri,
                                               const std::filesystem::path& path,
                                               std::optional<std::uint64_t> edit,
                                               Urgency urgency);

// The publications held back while more messages waited: an edit's publication is neither
// started nor, once a write cancelled it, run again while another message (the next of documents
// opened by the thousand) waits, whose own write would cancel it; it is held until none waits.
// Gives the tasks that publish them now, one lane per worker at most (none when none is held), for
// the handler thread to run once no message waits. A document edited since is published by that
// edit.
std::vector<asio::awaitable<void>> publish_held(std::shared_ptr<ServerState> state);

// Publishes the document's diagnostics as publish_file_diagnostics does, but asks for no
// republication: for a document whose change has every document published by a refresh of its
// own (a sources file), which a republication pass would race, sending what a refresh replaces.
asio::awaitable<void> publish_document_alone(ServerState& state, const std::string& uri,
                                             const std::filesystem::path& path);

// Publishes a project's sources file the disk changed (the watcher reported it, or the editor
// closed it, `closed`) as the analysis reads it now: when it is or was open in the editor, when it
// has diagnostics, or to clear those such a publication showed before. A file that showed nothing
// and shows nothing is not published: most changes of a sources file leave it so. When a refresh
// of every document follows the change (`refresh_follows`), a file not open is left to it, which
// publishes sources files by the same rule.
asio::awaitable<void> publish_sources_from_disk(ServerState& state,
                                                const std::filesystem::path& path, bool closed,
                                                bool refresh_follows);

// Publishes every known file that is neither a section nor the SQL of a Python model, in order,
// then every multi-model host file, then the sources files not open in the editor as a disk change
// publishes them (those that show diagnostics or clear what such a publication showed): real
// files only, never a virtual path. One evaluation per document, so edits and other messages are
// handled between two. A later refresh supersedes this one: it then stops at its next evaluation
// or document (sending nothing more), and returns.
asio::awaitable<void> refresh_all_diagnostics(ServerState& state);

// Asks for a new refresh, whose number it gives: the one under way stops at its next step.
std::uint64_t supersede_refresh(ServerState& state);
// Runs refresh number `refresh` (from supersede_refresh) as a task of its own on the handler
// thread, so the caller returns at once and the messages after it are handled while it runs.
// Without a runtime (a handler tested alone) it runs in place.
asio::awaitable<void> start_refresh(std::shared_ptr<ServerState> state, std::uint64_t refresh);

}  // namespace quilm::lsp
