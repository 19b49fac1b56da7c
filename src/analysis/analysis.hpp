// The one door between the protocol edge and the analysis (with analysis_host.hpp, the host's half).
//
// `AnalysisHost` (analysis_host.hpp) owns the database and what the server keeps beside it (the sections of
// multi-model files, where Python models come from, the known files, the project roots and the
// workspace folders: the `WorkspaceView`). Both change only through `apply_change`, called under
// the storage's write access (`storage()`), so an evaluation never sees half of a change: the
// sections of a split file, an adopted project, the known files and the `Workspace` input move
// together.
//
// `Analysis` is an immutable snapshot of both, taken on a worker from a `AnalysisHandle`; its
// methods are the editor features. They take the path of the editor's document and positions as
// the editor counts them (`EditorPosition`: the agreed encoding, lines of the document), turn each
// once into a registered path (the document, or its section that holds the place) and a byte
// offset in its text, hand that to the features, and turn each byte span the features answer with
// back through one conversion (`editor_location`): placed on the file the editor opens (a
// section's host file, a Python model's Python file) and counted over that file's line index.
// Every method may throw when a write comes, or when a query chain goes too deep
// (`Analysis::interruption` tells which); the caller runs it again or drops the answer.
#pragma once

#include "analysis/diagnostics.hpp"
#include "analysis/documents.hpp"
#include "analysis/editor_forms.hpp"
#include "base/positions.hpp"
#include "core/dir_walk.hpp"
#include "db/database.hpp"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quilm {
class LineIndex;
}  // namespace quilm

namespace quilm::db {
class PathLineIndexes;
}  // namespace quilm::db

namespace quilm::features {
struct CodeAction;
struct Location;
struct WorkspaceEdit;
}  // namespace quilm::features

namespace quilm::analysis {

class AnalysisTesting;

// What the host keeps beside the database. Read only through a snapshot (whose revision no write
// can replace while it lives) or by the host's owner between changes; written only by
// `apply_change`, under the write access, which waits for every snapshot: the two never meet.
struct WorkspaceView {
  FileSegments segments;
  features::PythonOrigins python_origins;
  KnownFiles known_files;
  std::vector<std::filesystem::path> project_roots;
  // The editor's workspace folders: with the project roots, the only places edits may touch.
  std::vector<std::filesystem::path> workspace_folders;
  // Where directory links may lead the walks after the load (the load's own rule): into the
  // workspace folders, and for a project outside them into the project itself.
  core::LinkBounds links;
};

// A place of the editor's document as the features take it: the registered path whose text holds
// it (the document itself or one of its sections) and the byte offset in that text.
struct RegisteredPlace {
  std::filesystem::path path;
  std::size_t offset = 0;
};

// A document's diagnostics as the editor receives them: ranges counted in the agreed encoding over
// the document's lines, the first `limit` ones; `left_out` counts the others.
struct DocumentPublication {
  std::vector<EditorDiagnostic> diagnostics;
  std::size_t left_out = 0;
  DiagnosticsStamp stamp;  // of what the checks accumulated for them
  // The same diagnostics, whatever the stamps say.
  bool same_diagnostics(const DocumentPublication& other) const {
    return left_out == other.left_out && diagnostics == other.diagnostics;
  }
};

// An answer to a rename: the edit (files outside the editable places left out), the model file
// that moves with it, or why the rename is refused.
struct RenameAnswer {
  std::optional<EditorWorkspaceEdit> edit;
  std::optional<ModelFileMove> move;
  std::optional<std::string> refusal;
};

// Why an evaluation ended without its answer.
enum class Interruption : std::uint8_t {
  Cancelled,  // a write came first: run it again on the new revision, or drop the answer
  TooDeep,    // a query chain went too deep: the answer is absent
};

class Analysis {
 public:
  Analysis(db::Database snapshot, std::shared_ptr<const WorkspaceView> view,
           PositionEncoding encoding);

  PositionEncoding encoding() const { return encoding_; }

  // What `error`, thrown by a method of a snapshot, says of its evaluation: none for a failure of
  // another kind.
  static std::optional<Interruption> interruption(const std::exception& error) noexcept;

  // Why `new_name` cannot be the new name of a rename (what the editor is answered); none when it
  // can. Asked before any snapshot is taken: it depends on the name alone.
  static std::optional<std::string> new_name_refusal(const std::string& new_name);

  // The registered path and byte offset of `position` in `document`.
  RegisteredPlace registered_place(const std::filesystem::path& document,
                                   EditorPosition position) const;
  std::optional<std::string> hover(const std::filesystem::path& document,
                                   EditorPosition position) const;
  EditorCompletionList completion(const std::filesystem::path& document,
                                  EditorPosition position) const;
  std::vector<EditorLocation> definition(const std::filesystem::path& document,
                                         EditorPosition position) const;
  std::vector<EditorLocation> references(const std::filesystem::path& document,
                                         EditorPosition position) const;
  // The range (in document lines) and the placeholder of the name a rename would change.
  std::optional<EditorRenameRange> prepare_rename(const std::filesystem::path& document,
                                                  EditorPosition position) const;
  // The caller has checked the new name with new_name_refusal.
  RenameAnswer rename(const std::filesystem::path& document, EditorPosition position,
                      const std::string& new_name) const;
  // The actions at `range`, those with an edit outside the editable places left out.
  std::vector<EditorCodeAction> code_actions(const std::filesystem::path& document,
                                             const EditorRange& range) const;

  // The diagnostics of the editor's document `document`: its own, or its sections' in order.
  DocumentPublication diagnostics(const std::filesystem::path& document,
                                  std::size_t limit = kPublishedDiagnosticsLimit) const;

  // The stamp of what `diagnostics` would give, none of them formed: equal to the one a publication
  // carries when nothing its diagnostics rest on changed since.
  DiagnosticsStamp diagnostics_stamp(const std::filesystem::path& document) const;

  // The database at the snapshot's revision, for tests and the warm-up.
  const db::Database& database() const { return db_; }

 private:
  friend class AnalysisTesting;

  // The one way a place leaves the analysis: `span` of the text registered at `path` (or, when
  // given, of the text `unregistered` indexes, one the database does not hold), placed on the file
  // the editor shows it in (a section's host, a Python model's Python file) and counted as the
  // editor counts, over that file's index. `indexes` memoises the registered texts' indexes over
  // one answer. Nothing else turns a byte into an editor's position.
  EditorLocation editor_location(const std::filesystem::path& path, parser::TextSpan span,
                                 db::PathLineIndexes& indexes,
                                 const LineIndex* unregistered = nullptr) const;
  std::vector<EditorLocation> placed(const std::vector<features::Location>& locations) const;
  // Diagnostics of the text registered at `path`, with their ranges and the places of their
  // expansion frames (none for a frame on a file the database does not hold) as the editor counts
  // them, each on the file that shows it.
  std::vector<EditorDiagnostic> editor_diagnostics(const std::filesystem::path& path,
                                                   std::vector<typing::Diagnostic> diagnostics,
                                                   db::PathLineIndexes& indexes) const;
  // A feature's edit with each group placed and counted through `editor_location`; inserted lines
  // take the line ending of the text they go into (judged by its first line ending).
  EditorWorkspaceEdit editor_edit(const features::WorkspaceEdit& edit) const;
  // Each action with its edit as `editor_edit` gives it.
  std::vector<EditorCodeAction> editor_actions(std::vector<features::CodeAction> actions) const;

  db::Database db_;
  std::shared_ptr<const WorkspaceView> view_;
  PositionEncoding encoding_;
};

// What a worker takes its snapshot from: holds no revision itself (taken on the handler thread,
// used on a worker).
class AnalysisHandle {
 public:
  AnalysisHandle(db::Database handle, std::shared_ptr<const WorkspaceView> view,
                 PositionEncoding encoding)
      : db_(std::move(handle)), view_(std::move(view)), encoding_(encoding) {}
  // Waits while a write is waiting or under way: take it on a worker only.
  Analysis snapshot() const;
  // The database's own handle, for helpers that take their own snapshots later.
  const db::Database& database() const { return db_; }

 private:
  db::Database db_;
  std::shared_ptr<const WorkspaceView> view_;
  PositionEncoding encoding_;
};

// Helpers beside the first check after a load (whose work reads every file's parse and
// signatures): each computes what rests on one file alone, over the check's revision, taking the
// next file nobody took yet from the end of the order the check reads them in, so the check finds
// it memoised or waits for the one under way. The first helper first computes what the check reads
// of the workspace as a whole. Each helper takes its own snapshot when it starts (one queued while
// holding it would keep a write waiting for workers that wait for that write), does nothing once
// the revision has moved on, and stops when a write cancels it.
//
// The check itself takes files like a helper while any are left, then types the chain of models
// its document reads in dependency order (`type_chain`), so that no evaluation recurses down the
// chain (less stack, and a write has little to unwind); helpers out of files read the trees of the
// next models of that order ahead of it, a bounded window, since trees are kept only for the
// recently used files.
class WarmUp {
 public:
  // The plan for the check running on `snapshot`; helpers snapshot `handle` themselves.
  WarmUp(const Analysis& snapshot, AnalysisHandle handle);
  std::size_t file_count() const { return files_.size(); }
  // One helper's work; never throws (a cancellation or an error the check reports itself ends it).
  void help(bool first) noexcept;
  // Types the model at `document` and the models it reads, on the check's thread over its
  // snapshot `check`. Call it once per plan (also with an empty path, which types nothing): helpers
  // reading ahead wait for it, and it releases them when it ends. Never throws: the check that
  // follows meets any cancellation or error itself.
  void type_chain(const Analysis& check, const std::filesystem::path& document) noexcept;

 private:
  // How far the reading runs ahead of the typing, in models: within the trees kept, beside the
  // function files the typed models call, and far enough that a helper descheduled in the middle
  // of a parse on a busy machine has finished it before the typing needs it.
  static constexpr std::size_t kReadAhead = 64;
  void take_files(const db::Database& snapshot);
  void resolve_paths(const db::Database& snapshot);
  void read_chain_ahead(const db::Database& snapshot);
  void chain_moved(std::size_t typed, bool over);

  AnalysisHandle handle_;
  inc::Revision revision_;
  std::vector<db::SourceFile> files_;
  std::atomic<std::size_t> taken_{0};
  // The files whose paths a helper resolves next (in the order files are taken), until the chain
  // is known.
  std::atomic<std::size_t> resolving_{0};
  std::atomic<bool> ordered_{false};
  // The chain's typing, shared with the helpers under `chain_mutex_`.
  std::mutex chain_mutex_;
  std::condition_variable chain_changed_;
  std::vector<db::SourceFile> chain_;  // set once, before chain_known_
  bool chain_known_ = false;
  bool chain_over_ = false;         // typed, cancelled, or nothing to type
  std::size_t chain_typed_ = 0;     // the models of chain_ typed so far
  std::size_t chain_read_ = 0;      // the next model of chain_ to read ahead
  std::size_t chain_sleepers_ = 0;  // readers waiting for the typing to move on
  bool chain_reading_ = true;       // no reader has slept since the typing last woke them
};

}  // namespace quilm::analysis
