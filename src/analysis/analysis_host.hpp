// The analysis host: the database and the `WorkspaceView` beside it, and the state of the Python
// runs, changed only through `apply_change` under the storage's write access, so an evaluation
// never sees half of a change (the sections of a split file, an adopted project, the known files
// and the `Workspace` input move together).
//
// A change that needs the disk is prepared by the host on the handler thread, with the host held
// (`prepare`, `plan_python_run`, `look_at_moves`): what it hands back reads the disk when run off
// the handler thread (the host still held, so no later change overtakes it) and gives the change
// ready to apply. The edge decides nothing of what a file is or what must be read: it asks the
// host, runs what the host prepared on the blocking pool, and applies the result.
#pragma once

#include "analysis/analysis.hpp"
#include "analysis/document_sync.hpp"
#include "analysis/python_sync.hpp"
#include "analysis/workspace_load.hpp"
#include "python/python_models.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quilm::analysis {

// The text of a document the editor opened or changed (defined below the host, whose
// `document_kind` gives its kind).
struct DocumentText;
// One of an editor's changes of a document's text: the whole text, or, with `range`, the text
// that replaces that range (counted as the editor counts).
struct TextChange {
  std::optional<EditorRange> range;
  std::string text;
};
// A sources file read again from disk after the watcher reported it, with what its project needs
// from the disk (read_sources_project) beside it.
struct SourcesText {
  std::filesystem::path path;
  std::string text;
  std::optional<SourcesProject> project = std::nullopt;
};
// A sources file the watcher reported that could not be read again (deleted): its project keeps
// its sources, but edits no longer go to that file.
struct SourcesFileGone {
  std::filesystem::path path;
};
// A file the watcher reported that may be a seed's sidecar, and whether it exists now (read
// before the write): its project's files record it, and the seed's advice follows. Its bytes, when
// they could be read, become what its seed's columns are declared by.
struct SidecarSeen {
  std::filesystem::path path;
  bool exists = false;
  std::optional<std::string> bytes = std::nullopt;
};
// A file changed outside the editor, as the disk holds it now (read before the write): a model's
// SQL file the watcher reported, a seed's CSV file or a source YAML file, a project's
// configuration, or a document the editor closed (its text dropped for the disk's). `text` is none
// when the file is gone: deleted, unreadable, or beyond a link the load's rule refuses.
struct DiskFileSeen {
  std::filesystem::path path;
  WatchedFileKind kind = WatchedFileKind::Other;
  std::optional<std::string> text = std::nullopt;
  // For a known project's configuration naming other scan paths: what they hold on disk.
  std::optional<ProjectRescan> rescan = std::nullopt;
  // For a model file or a configuration of a project made after the load that the load would
  // have found: that project, adopted first (find_new_project).
  std::optional<NewProject> new_project = std::nullopt;
};
// A Python file's new models, replacing those of its previous run.
struct PythonModelsReplaced {
  std::filesystem::path python_file;
  std::filesystem::path project_root;
  python::PythonModelsResult result;
  // The run's number among the runs of its file (AnalysisHost::plan_python_run): a run overtaken
  // by a newer one replaces nothing. 0: not numbered (always applied).
  std::uint64_t generation = 0;
};
// A model's file a rename moved, once the move is made: the new path takes the old one's place in
// the workspace, registered with `text` (the new file's, read from disk), or, without it, with the
// text registered there already (the editor opened it), else the old path's.
struct ModelFileMoved {
  ModelFileMove move;
  std::optional<std::string> text = std::nullopt;
};
// A SQL file the workspace knows that the disk showed gone while the editor had it closed (deleted,
// or moved by a rename the server stopped waiting for): its models leave the workspace.
struct ModelFileGone {
  std::filesystem::path path;
  bool gone = false;  // what the disk showed; nothing changes when the file is there
};
// The editor's workspace folders, to load whole (`AnalysisHost::prepare` reads them).
struct WorkspaceFolders {
  // In the editor's order: a folder's path, or the error reported in its place (a folder the edge
  // could not convert).
  std::vector<std::variant<std::filesystem::path, std::string>> folders;
  // Reads the files of a scan path on up to `helpers` other threads besides the reader (none
  // without `start_job`).
  StartJob start_job = nullptr;
  unsigned helpers = 0;
};
// The editor's workspace folders as the disk held them (files read, Python models run), to
// register whole.
struct WorkspaceLoaded {
  WorkspaceRead read;
};
using Change = std::variant<DocumentText, SourcesText, SourcesFileGone, SidecarSeen, DiskFileSeen,
                            PythonModelsReplaced, ModelFileMoved, ModelFileGone, WorkspaceLoaded>;

// What a change asks of the edge beyond the write.
struct ChangeOutcome {
  bool refresh_all = false;  // every document's diagnostics may have changed
  // Registered documents whose diagnostics may have changed (none of them the edited one).
  std::vector<std::filesystem::path> republish;
  // For a load: its report (the host keeps the caches its Python runs left and the failed runs).
  std::optional<LoadReport> report;
  // For the editor's log: a document too large to analyse.
  std::vector<std::string> warnings;
  // Values the change let go of whose destruction takes a while (a large model's old schemas):
  // for the caller to destroy off the thread that serves the editor.
  std::vector<std::shared_ptr<const void>> released;
  // Python model files for the caller to run as changed files: those below a scan path a project's
  // configuration added (their models join) or below none any more (their models, or the errors
  // of a file that gave none, go).
  std::vector<std::filesystem::path> python_runs;
};

// Work a host call prepared on the handler thread: `read` touches the disk (or runs a Python
// interpreter), so it runs on the blocking pool; it holds copies of all it needs. Without `read`,
// `ready` is the result already, and nothing waits for the pool.
template <class T>
struct Pending {
  std::function<T()> read;
  std::optional<T> ready = std::nullopt;
};
using PendingChange = Pending<Change>;

// A model file a rename answered a move of, to look for on disk, with the files the same edit
// changed that the editor has not open (it changed them on disk, unseen by the server).
struct MoveLook {
  ModelFileMove move;
  std::vector<std::filesystem::path> closed;
};
// What the disk shows of it: whether the move was made (the old path gone, the new one there),
// the new file's text (none when it cannot be read as UTF-8), and, once made, the texts of the
// closed files, as changes with what each needs from the disk read beside it, as `prepare` reads
// it for the editor's changes.
struct MoveSeen {
  bool made = false;
  std::optional<std::string> text;
  std::vector<DocumentText> edited;
};

// The run of a changed Python file, planned with the host held: its project, its number among the
// runs of the file, and the project context built from the known files as they are now (read from
// disk: run it off the handler thread).
struct PythonRunPlan {
  std::filesystem::path root;
  std::uint64_t generation = 0;
  Pending<std::string> context;
};
// What the run gave: the models and errors, with the paths of its models that a file on disk holds
// already; or, when the file lies beyond a link the load's rule refuses, where it leads (not run).
struct PythonRunResult {
  std::optional<std::filesystem::path> outside;
  // The file is gone from disk: not run, its cache entry dropped; its models are to go.
  bool gone = false;
  // The file lies below none of its project's scan paths (the load would not run it): not run,
  // its cache entry dropped; its models are to go.
  bool unscanned = false;
  python::PythonModelsResult result;
  PathSet on_disk;
};
// What the host made of a run's result: whether it is still the latest run of its file (else it is
// dropped), the errors to publish on the file, and whether its models replace the file's (a run
// that failed without any keeps the last good ones).
struct PythonRunRecord {
  bool latest = false;
  std::vector<EditorDiagnostic> errors;  // placed on the Python file
  bool replaces_models = false;
  std::size_t models = 0;  // the run's models, those withheld left out
};

class AnalysisHost {
 public:
  explicit AnalysisHost(WorkspaceView view = {});
  // A host over a database built elsewhere (tests set inputs through their own handle).
  AnalysisHost(db::Database db, WorkspaceView view);

  // Call under `co_await runtime::write_access(host.storage())` (or with no evaluation running).
  // Reads nothing from the disk: what a change needs from it was read when it was prepared.
  ChangeOutcome apply_change(Change change);
  inc::Storage& storage() { return db_; }

  // What a worker takes its snapshot from.
  AnalysisHandle handle(PositionEncoding encoding) const;
  // Stops every evaluation under way and to come at its next query, for good (once the server
  // exits, no answer is wanted). Callable from any thread, without the host's owner.
  std::function<void()> evaluation_stopper() const;

  // Between changes, on the owner's thread.
  const WorkspaceView& view() const { return *view_; }
  // The next `count` known files registered after number `after`, which becomes the number of the
  // last one given (KnownFiles::next_batch): a walk over them resumes where it was between changes.
  std::vector<std::filesystem::path> known_files_after(std::uint64_t& after,
                                                       std::size_t count) const;
  // The sources file of each project of the workspace that has one, in the workspace's order.
  std::vector<std::filesystem::path> sources_files() const;
  // For tests, which read inputs directly.
  const db::Database& database() const { return db_; }

  // What a document the editor opened or changed is, from its path alone: decided once per
  // message, and carried in its `DocumentText`.
  static DocumentKind document_kind(const std::filesystem::path& path);
  // What a file the watcher reported is, from its path alone.
  static WatchedFileKind watched_file_kind(const std::filesystem::path& path);
  // Whether a file the watcher reported keeps the editor's text while the editor has it open: a
  // model, a seed's CSV file, or a known project's configuration. Python, sources and sidecar
  // files are the disk's, and so is the configuration of a project not known yet (its text in the
  // editor is a plain file's): the project made around it is taken in.
  bool editor_text_kept(const std::filesystem::path& path, WatchedFileKind kind) const;
  // The change's rescan of a project's scan paths, if it has one: for the edge to fill in what it
  // keeps (the documents the editor has open) before the write.
  static ProjectRescan* rescan_of(Change& change);
  // The text after `changes`, applied in order to `text`: a whole text replaces it, a ranged change
  // replaces its range, positions counted in `encoding` on the editor's lines (a place past a
  // line's end is its end, past the last line the text's end; a range ending before it starts is
  // empty).
  static std::string apply_text_changes(std::string text, std::vector<TextChange> changes,
                                        PositionEncoding encoding);
  // No process a Python run starts outlives the server, also one that left the run's process
  // group: called once as the server starts serving, and once when it has served and awaits no run.
  static void adopt_python_leftovers();
  static void end_python_processes();

  // ---- Changes prepared on the handler thread, with the host held ----

  // A document's text: its pending read looks, by its kind, for the project an opened SQL file
  // below no known root lies in, for a seed CSV file's sidecar, or for what a sources file's
  // project needs; other changes are ready as they are.
  PendingChange prepare(DocumentText change) const;
  // A file the watcher reported, or a document the editor closed, by its `kind`: its pending read
  // reads a sources file again (gone when it cannot be read: `SourcesFileGone`) with what its
  // project needs, probes and reads a seed's sidecar (`SidecarSeen`), or reads any other file as
  // the disk holds it now (`DiskFileSeen`), within the load's link bounds. A Python or other
  // file is taken for a sources file.
  PendingChange prepare(const std::filesystem::path& watched, WatchedFileKind kind) const;
  // What the disk shows of each move (in order), read as the load reads: a file linked out of the
  // workspace is not read.
  Pending<std::vector<MoveSeen>> look_at_moves(std::vector<MoveLook> looks) const;
  // The workspace folders' load: its pending read walks the folders, reads every project's files
  // and runs their Python models (read_workspace); the write registers what it read.
  PendingChange prepare(WorkspaceFolders load) const;
  // Whether the workspace holds models of the SQL file at `path` (the file's own, or its
  // sections'), and, when it does, a look at the disk for it gone (a `ModelFileGone`).
  std::optional<PendingChange> look_for_gone_file(const std::filesystem::path& path) const;

  // ---- Python runs ----

  // Numbers a new run of the changed Python file `file` and plans it; none when no known project
  // holds the file (not run, not numbered).
  std::optional<PythonRunPlan> plan_python_run(const std::filesystem::path& file);
  // The run itself, with its project's cache held (loaded from disk the first time), keeping to the
  // load's link rule; a file gone from disk is not run, and leaves the cache. Its pending read blocks for as long as the interpreter runs; a failure of
  // the run is thrown from it.
  Pending<PythonRunResult> python_run(const std::filesystem::path& file,
                                      const std::filesystem::path& root,
                                      std::string context_json) const;
  // Takes in a run's result unless a newer run of the file was started: the models whose path a
  // real file holds (one of the run's `on_disk`, or a file the workspace knows that no Python
  // model made) are withheld with an error each, and the file's errors are kept (published by
  // `initialized`). Its models are then applied as `PythonModelsReplaced` with the run's number.
  PythonRunRecord record_python_run(const std::filesystem::path& file, std::uint64_t generation,
                                    PythonRunResult& run);
  // The failed runs' errors, by Python file: the load's, then each run's.
  // Each placed on its file as the editor counts: at the start of the line of its traceback (the
  // first line when it has none).
  PathMap<std::vector<EditorDiagnostic>> python_errors() const;
  // For tests: the runs' numbers, errors and caches.
  PythonRuns& python_runs() { return *python_runs_; }

  // Whether storing the sources file at `path` registers a new project, whose files must be read
  // from disk with its configuration (read_sources_project).
  bool sources_project_is_new(const std::filesystem::path& path) const;

 private:
  // A document above the file cap is stored as an empty text, with a warning for the log.
  ChangeOutcome apply(DocumentText change);
  ChangeOutcome store_document(DocumentText change);
  ChangeOutcome apply(SourcesText change);
  ChangeOutcome apply(SourcesFileGone change);
  ChangeOutcome apply(SidecarSeen change);
  ChangeOutcome apply(DiskFileSeen change);
  ChangeOutcome take_in_disk_file(DiskFileSeen change);
  ChangeOutcome apply(PythonModelsReplaced change);
  ChangeOutcome apply(ModelFileMoved change);
  ChangeOutcome apply(ModelFileGone change);
  ChangeOutcome apply(WorkspaceLoaded change);
  // A known project's new configuration text, with its scan paths' files when they changed.
  ChangeOutcome reconfigure(const std::filesystem::path& root, std::string text,
                            std::optional<ProjectRescan> rescan);

  db::Database db_;
  // Shared with the snapshots, which read it only while no change runs.
  std::shared_ptr<WorkspaceView> view_;
  // Shared with the runs on the blocking pool.
  std::shared_ptr<PythonRuns> python_runs_ = std::make_shared<PythonRuns>();
};

// The text of a document the editor opened or changed. A sources file becomes its project's
// sources text; a Python file is left to the file watcher; a SQL file is registered whole or by
// section and joins the known files (an opened one below no known root first adopts the project
// it lies in); any other file is stored whole, outside the workspace.
struct DocumentText {
  std::filesystem::path path;
  std::string text;
  bool opened = false;
  // For an opened SQL file below no known root: the project it lies in, read from disk before the
  // write (find_enclosing_project, with the view's `links`); the change itself reads nothing.
  std::optional<EnclosingProject> enclosing = std::nullopt;
  // For a seed CSV file: whether its sidecar exists (sidecar_on_disk), read before the write.
  std::optional<bool> sidecar_exists = std::nullopt;
  // For a sources file: what its project needs from the disk (read_sources_project, with the
  // view's `links`), read before the write.
  std::optional<SourcesProject> sources_project = std::nullopt;
  // What the document is, decided from its path when the change is made (the edge decides it
  // itself, once per message: AnalysisHost::document_kind), and carried to the write.
  DocumentKind kind = AnalysisHost::document_kind(path);
  // For a known project's configuration naming other scan paths: what they hold on disk
  // (read_project_rescan), read before the write.
  std::optional<ProjectRescan> rescan = std::nullopt;
};

}  // namespace quilm::analysis
