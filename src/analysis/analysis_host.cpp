#include "analysis/analysis_host.hpp"

#include "base/line_index.hpp"
#include "checks/model_schemas.hpp"
#include "core/file_io.hpp"
#include "core/project_discovery.hpp"
#include "db/file_queries.hpp"

#include <algorithm>
#include <utility>

namespace quilm::analysis {

namespace fs = std::filesystem;

namespace {

ChangeOutcome refreshing(bool refresh_all) {
  ChangeOutcome outcome;
  outcome.refresh_all = refresh_all;
  return outcome;
}

bool is_seed_document(const fs::path& path) { return path.extension().native() == ".csv"; }

// A failed Python run's errors as the editor shows them on the Python file: each at the start of
// the line its traceback names (the first line when it names none); column 0 is the same in every
// unit, so no text need be read.
std::vector<EditorDiagnostic> placed_python_errors(
    const std::vector<python::PythonModelError>& errors) {
  std::vector<EditorDiagnostic> out;
  out.reserve(errors.size());
  for (const python::PythonModelError& error : errors) {
    const std::uint32_t line = error.line && *error.line > 0 ? *error.line - 1 : 0;
    EditorDiagnostic placed;
    placed.message = error.message;
    placed.range = EditorRange{{line, 0}, {line, 0}};
    placed.source = DiagnosticSource::PythonRun;
    out.push_back(std::move(placed));
  }
  return out;
}

// The text of a file on disk, when it is UTF-8, can be read and really lies within the bounds
// `links` give its folder.
std::optional<std::string> read_text_file(const fs::path& path, const core::LinkBounds& links) {
  const core::LinkBounds within = core::with_folder(links, path.parent_path());
  auto text = core::read_file_utf8(path, &within);
  if (!text) return std::nullopt;
  return std::move(text).value();
}

// The bytes of a file on disk, when it can be read and really lies within the bounds `links` give
// its folder.
std::optional<std::string> read_bytes_file(const fs::path& path, const core::LinkBounds& links) {
  const core::LinkBounds within = core::with_folder(links, path.parent_path());
  auto bytes = core::read_file_bytes(path, &within);
  if (!bytes) return std::nullopt;
  return std::move(bytes).value();
}

// A model this large lets go of its old schemas when its text changes, before the new text is
// parsed (see checks::forget_schemas): kept for comparison, they would double what its columns take
// while the new ones are made. A smaller model keeps them, so that an edit that leaves its columns
// as they were leaves its readers alone.
constexpr std::size_t kLargeModelText = std::size_t{1} << 20;

void forget_large_schemas(db::Database& db, const fs::path& path, const std::string& text,
                          ChangeOutcome& outcome) {
  const std::optional<db::SourceFile> file = db.find_source_file(path);
  const std::optional<db::Workspace> workspace = db.workspace();
  if (!file || !workspace) return;
  const std::shared_ptr<const std::string> old = db.text(*file);
  if (old->size() < kLargeModelText || *old == text) return;
  checks::forget_schemas(db, *file, *workspace, outcome.released);
}

// A change that needs nothing from the disk.
PendingChange ready(Change change) { return {{}, std::move(change)}; }

// What a document's change needs from the disk besides its text, decided with the host held.
enum class DiskNeed {
  Nothing,
  EnclosingProject,
  SourcesProject,
  NewSourcesProject,
  Sidecar,
  Rescan
};

DiskNeed disk_need(const DocumentText& change, const WorkspaceView& view, const db::Database& db) {
  switch (change.kind) {
    case DocumentKind::Sql:
      // The project an opened file below no known root lies in.
      if (change.opened && owning_root(change.path, view.project_roots).empty())
        return DiskNeed::EnclosingProject;
      return DiskNeed::Nothing;
    case DocumentKind::SourcesFile:
      // A new project's files are read with its configuration.
      return db.find_project(change.path.parent_path()) ? DiskNeed::SourcesProject
                                                        : DiskNeed::NewSourcesProject;
    case DocumentKind::Other:
      if (AnalysisHost::watched_file_kind(change.path) == WatchedFileKind::ProjectConfig) {
        // A configuration naming other scan paths reads what they hold.
        const std::optional<std::vector<std::string>> stored =
            project_scan_paths(db, change.path.parent_path());
        return stored && *stored != scan_paths_of(change.text) ? DiskNeed::Rescan
                                                               : DiskNeed::Nothing;
      }
      // A seed's advice follows its sidecar, looked for at each open and change of the CSV file.
      return is_seed_document(change.path) ? DiskNeed::Sidecar : DiskNeed::Nothing;
    case DocumentKind::Python:
      break;
  }
  return DiskNeed::Nothing;
}

// Reads what the change needs into it: off the handler thread, before the write.
void read_need(DocumentText& change, DiskNeed need, const core::LinkBounds& links) {
  switch (need) {
    case DiskNeed::EnclosingProject:
      change.enclosing = find_enclosing_project(change.path, links);
      break;
    case DiskNeed::SourcesProject:
    case DiskNeed::NewSourcesProject:
      change.sources_project =
          read_sources_project(change.path, need == DiskNeed::NewSourcesProject, links);
      break;
    case DiskNeed::Sidecar:
      change.sidecar_exists = sidecar_on_disk(seed_sidecar_path(change.path));
      break;
    case DiskNeed::Rescan:
      change.rescan = read_project_rescan(change.path.parent_path(), change.text, links);
      break;
    case DiskNeed::Nothing:
      break;
  }
}

}  // namespace

AnalysisHost::AnalysisHost(WorkspaceView view)
    : view_(std::make_shared<WorkspaceView>(std::move(view))) {}

AnalysisHost::AnalysisHost(db::Database db, WorkspaceView view)
    : db_(std::move(db)), view_(std::make_shared<WorkspaceView>(std::move(view))) {}

AnalysisHandle AnalysisHost::handle(PositionEncoding encoding) const {
  return AnalysisHandle(db_.clone(), view_, encoding);
}

std::function<void()> AnalysisHost::evaluation_stopper() const {
  return [storage = db_.clone()]() mutable { inc::stop_evaluations(storage); };
}

ChangeOutcome AnalysisHost::apply_change(Change change) {
  return std::visit([this](auto& c) { return apply(std::move(c)); }, change);
}

ChangeOutcome AnalysisHost::apply(DocumentText change) {
  if (change.text.size() <= core::kMaxFileBytes) return store_document(std::move(change));
  // Analysed as an empty file, as the load leaves out a file this size: parsed, it would take
  // gigabytes. The editor keeps its buffer, and each change brings the whole text again.
  std::string warning = core::file_too_large_message(change.text.size()) + "; " +
                        change.path.string() + " is analysed as empty until it is smaller";
  change.text = std::string();
  ChangeOutcome outcome = store_document(std::move(change));
  outcome.warnings.push_back(std::move(warning));
  return outcome;
}

ChangeOutcome AnalysisHost::store_document(DocumentText change) {
  WorkspaceView& view = *view_;
  switch (change.kind) {
    case DocumentKind::SourcesFile:
      return refreshing(
          store_sources_file(db_, change.path, std::move(change.text), change.sources_project));
    case DocumentKind::Python:
      return {};  // the file watcher's matter
    case DocumentKind::Sql: {
      if (change.opened && change.enclosing &&
          owning_root(change.path, view.project_roots).empty())
        adopt_project(db_, view.project_roots, *change.enclosing);
      ChangeOutcome outcome;
      forget_large_schemas(db_, change.path, change.text, outcome);
      const FileRegistration registration =
          register_sql_file(db_, view.segments, change.path, std::move(change.text),
                            owning_root(change.path, view.project_roots));
      update_known_files(db_, view.known_files, registration, view.project_roots);
      // The editor's documents keep their trees: every request and edit reads them.
      for (const fs::path& registered : registration.registered) {
        if (const std::optional<db::SourceFile> file = db_.find_source_file(registered))
          db::keep_parsed(db_, *file);
      }
      return outcome;
    }
    case DocumentKind::Other:
      // The editor's text of a project's configuration is the project's, as the disk's is.
      if (watched_file_kind(change.path) == WatchedFileKind::ProjectConfig &&
          db_.find_project(change.path.parent_path())) {
        ChangeOutcome outcome =
            reconfigure(change.path.parent_path(), change.text, std::move(change.rescan));
        db_.upsert_source_file(change.path, std::move(change.text),
                               owning_root(change.path, view.project_roots));
        return outcome;
      }
      if (change.sidecar_exists && is_seed_document(change.path))
        record_sidecar(db_, view.project_roots, seed_sidecar_path(change.path),
                       *change.sidecar_exists);
      // A seed's columns follow the editor's text of its CSV file (or of its sidecar); a sidecar
      // the editor holds is one that exists (a fix may have made it), and the advice goes.
      if (change.path.extension().native() == ".yml")
        record_sidecar(db_, view.project_roots, change.path, true);
      if (is_seed_document(change.path) || change.path.extension().native() == ".yml")
        record_project_file(db_, view.project_roots, change.path, change.text);
      db_.upsert_source_file(change.path, std::move(change.text),
                             owning_root(change.path, view.project_roots));
      return {};
  }
  return {};
}

ChangeOutcome AnalysisHost::apply(SourcesText change) {
  return refreshing(store_sources_file(db_, change.path, std::move(change.text), change.project));
}

ChangeOutcome AnalysisHost::apply(SourcesFileGone change) {
  forget_sources_file(db_, change.path);
  return {};
}

ChangeOutcome AnalysisHost::apply(SidecarSeen change) {
  ChangeOutcome outcome;
  const std::vector<fs::path>& roots = view_->project_roots;
  // Its seed's columns follow what it declares: every reader may read them.
  outcome.refresh_all = record_project_file(db_, roots, change.path, std::move(change.bytes));
  if (!record_sidecar(db_, roots, change.path, change.exists)) return outcome;
  // The advice concerns the one CSV file the sidecar belongs to.
  fs::path csv = change.path;
  csv.replace_extension("csv");
  if (db_.find_source_file(csv)) outcome.republish.push_back(std::move(csv));
  return outcome;
}

ChangeOutcome AnalysisHost::apply(DiskFileSeen change) {
  bool adopted = false;
  if (change.new_project) {
    WorkspaceView& view = *view_;
    for (const auto& [path, origin] : view.python_origins)
      change.new_project->rescan.kept.push_back(*path);
    adopted = adopt_new_project(db_, view.segments, view.known_files, view.project_roots,
                                std::move(*change.new_project));
  }
  ChangeOutcome outcome = take_in_disk_file(std::move(change));
  outcome.refresh_all |= adopted;
  return outcome;
}

ChangeOutcome AnalysisHost::take_in_disk_file(DiskFileSeen change) {
  WorkspaceView& view = *view_;
  const fs::path root = owning_root(change.path, view.project_roots);
  switch (change.kind) {
    case WatchedFileKind::Sql: {
      if (!change.text)
        return refreshing(forget_sql_file(db_, view.segments, view.known_files, change.path,
                                          view.project_roots));
      // A file the workspace holds, or a model file of a known project the load would have read.
      const bool known = view.known_files.contains(change.path) || view.segments.contains(change.path);
      if (!known && (root.empty() || !is_model_file_of(db_, root, change.path))) return {};
      // The same text again (a document closed unchanged) changes nothing.
      const std::optional<db::SourceFile> file = db_.find_source_file(change.path);
      if (known && file && *db_.text(*file) == *change.text) return {};
      ChangeOutcome outcome = refreshing(true);
      forget_large_schemas(db_, change.path, *change.text, outcome);
      const FileRegistration registration =
          register_sql_file(db_, view.segments, change.path, std::move(*change.text), root);
      update_known_files(db_, view.known_files, registration, view.project_roots);
      return outcome;
    }
    case WatchedFileKind::ProjectConfig:
      return reconfigure(change.path.parent_path(), change.text.value_or(std::string()),
                         std::move(change.rescan));
    case WatchedFileKind::SeedFile: {
      // A closed CSV document reads as the disk holds it again.
      if (const std::optional<db::SourceFile> file = db_.find_source_file(change.path)) {
        if (change.text && *db_.text(*file) != *change.text)
          db_.upsert_source_file(change.path, *change.text, root);
      }
      return refreshing(record_project_file(db_, view.project_roots, change.path,
                                            std::move(change.text)));
    }
    default:
      return {};
  }
}

ChangeOutcome AnalysisHost::reconfigure(const fs::path& root, std::string text,
                                        std::optional<ProjectRescan> rescan) {
  WorkspaceView& view = *view_;
  std::vector<fs::path> python_runs;
  if (rescan) {
    for (const auto& [path, origin] : view.python_origins) rescan->kept.push_back(*path);
    // Model files below an added scan path run as the load would have run them; a file whose
    // models stand below none any more runs to lose them.
    const std::vector<std::string> before = project_scan_paths(db_, root).value_or(
        std::vector<std::string>{});
    const std::vector<std::string> after = scan_paths_of(text);
    for (const fs::path& file : rescan->python_files) {
      if (!below_scan_path(file, root, before)) python_runs.push_back(file);
    }
    PathSet dropped;
    const auto drop = [&](const fs::path& file) {
      if (owning_root(file, view.project_roots) == root && !below_scan_path(file, root, after) &&
          dropped.insert(file).second)
        python_runs.push_back(file);
    };
    for (const auto& [path, origin] : view.python_origins) drop(origin.python_file());
    // A file that gave only errors has no models to lose, but its errors are to go with them.
    for (const auto& [file, errors] : python_runs_->errors()) drop(file);
  }
  ChangeOutcome outcome =
      refreshing(reconfigure_project(db_, view.segments, view.known_files, view.project_roots,
                                     root, std::move(text), std::move(rescan)));
  if (outcome.refresh_all) outcome.python_runs = std::move(python_runs);
  return outcome;
}

ProjectRescan* AnalysisHost::rescan_of(Change& change) {
  if (auto* text = std::get_if<DocumentText>(&change); text && text->rescan) return &*text->rescan;
  if (auto* seen = std::get_if<DiskFileSeen>(&change)) {
    if (seen->rescan) return &*seen->rescan;
    if (seen->new_project) return &seen->new_project->rescan;
  }
  return nullptr;
}

ChangeOutcome AnalysisHost::apply(PythonModelsReplaced change) {
  if (change.generation != 0 && !python_runs_->is_latest(change.python_file, change.generation))
    return {};
  WorkspaceView& view = *view_;
  replace_python_models(db_, view.python_origins, view.known_files, view.project_roots,
                        change.python_file, change.project_root, change.result);
  return refreshing(true);
}

ChangeOutcome AnalysisHost::apply(ModelFileMoved change) {
  WorkspaceView& view = *view_;
  std::string text;
  fs::path root;
  const std::optional<db::SourceFile> registered = db_.find_source_file(change.move.new_path);
  if (auto old_file = db_.find_source_file(change.move.old_path)) {
    text = *db_.text(*old_file);
    root = *db_.project_root(*old_file);
  }
  if (change.text) {
    db_.upsert_source_file(change.move.new_path, std::move(*change.text), std::move(root));
  } else if (!registered) {
    db_.upsert_source_file(change.move.new_path, std::move(text), std::move(root));
  }
  view.known_files.remove(change.move.old_path);
  view.known_files.add(db_, change.move.new_path);
  set_workspace_from(db_, view.known_files, view.project_roots);
  return {};
}

ChangeOutcome AnalysisHost::apply(ModelFileGone change) {
  if (!change.gone) return {};
  WorkspaceView& view = *view_;
  std::vector<fs::path> vanished;
  if (const auto sections = view.segments.find(change.path); sections != view.segments.end()) {
    for (const ModelSegment& segment : sections->second) vanished.push_back(segment.virtual_path());
    view.segments.erase(sections);
  }
  vanished.push_back(change.path);
  bool known = false;
  for (const fs::path& path : vanished) known = view.known_files.remove(path) || known;
  if (!known) return {};
  set_workspace_from(db_, view.known_files, view.project_roots);
  release_vanished(db_, view.known_files, vanished);
  return refreshing(true);
}

ChangeOutcome AnalysisHost::apply(WorkspaceLoaded change) {
  WorkspaceView& view = *view_;
  db_.set_workspace({}, {});
  LoadedWorkspace load = register_load(db_, std::move(change.read));
  for (auto& [host, segments] : load.file_segments) view.segments[host] = std::move(segments);
  for (const auto& [path, origin] : load.python_origins) view.python_origins.set(path, origin);
  view.known_files = std::move(load.known_files);
  view.project_roots = std::move(load.project_roots);
  view.workspace_folders = std::move(load.folders);
  view.links = std::move(load.links);
  python_runs_->take_load(std::move(load.python_caches), std::move(load.python_errors));
  ChangeOutcome outcome;
  outcome.report = std::move(load.report);
  return outcome;
}

DocumentKind AnalysisHost::document_kind(const fs::path& path) {
  if (core::is_sources_yaml_file(path)) return DocumentKind::SourcesFile;
  const std::string extension = path.extension().string();
  if (extension == ".py") return DocumentKind::Python;
  if (extension == ".sql") return DocumentKind::Sql;
  return DocumentKind::Other;
}

WatchedFileKind AnalysisHost::watched_file_kind(const fs::path& path) {
  if (path.has_filename() && path.extension().native() == ".py") return WatchedFileKind::Python;
  if (core::is_sources_yaml_file(path)) return WatchedFileKind::SourcesFile;
  if (path.filename() == "quilm.yml" || path.filename() == "quilm.yaml")
    return WatchedFileKind::ProjectConfig;
  if (!path.has_stem()) return WatchedFileKind::Other;
  const fs::path extension = path.extension();
  if (extension == ".yml") return WatchedFileKind::SeedSidecar;
  if (extension == ".csv" || extension == ".yaml") return WatchedFileKind::SeedFile;
  if (extension == ".sql") return WatchedFileKind::Sql;
  return WatchedFileKind::Other;
}

bool AnalysisHost::editor_text_kept(const fs::path& path, WatchedFileKind kind) const {
  if (kind == WatchedFileKind::ProjectConfig) return db_.find_project(path.parent_path()).has_value();
  return kind == WatchedFileKind::Sql || kind == WatchedFileKind::SeedFile;
}

std::string AnalysisHost::apply_text_changes(std::string text, std::vector<TextChange> changes,
                                             PositionEncoding encoding) {
  for (TextChange& change : changes) {
    if (!change.range) {
      text = std::move(change.text);
      continue;
    }
    std::size_t start = 0;
    std::size_t end = 0;
    {
      const LineIndex lines(text);
      start = lines.protocol_offset(change.range->start, encoding);
      end = std::max(start, lines.protocol_offset(change.range->end, encoding));
    }
    text.replace(start, end - start, change.text);
  }
  return text;
}

void AnalysisHost::adopt_python_leftovers() { analysis::adopt_python_leftovers(); }

void AnalysisHost::end_python_processes() { analysis::end_python_processes(); }

PendingChange AnalysisHost::prepare(DocumentText change) const {
  const DiskNeed need = disk_need(change, *view_, db_);
  if (need == DiskNeed::Nothing) return ready(std::move(change));
  return {[change = std::move(change), need, links = view_->links]() mutable -> Change {
    read_need(change, need, links);
    return std::move(change);
  }};
}

PendingChange AnalysisHost::prepare(const fs::path& watched, WatchedFileKind kind) const {
  const core::LinkBounds& links = view_->links;
  switch (kind) {
    case WatchedFileKind::SeedSidecar:
      return {[watched, links]() -> Change {
        return SidecarSeen{watched, sidecar_on_disk(watched), read_bytes_file(watched, links)};
      }};
    case WatchedFileKind::SeedFile:
      return {[watched, links]() -> Change {
        return DiskFileSeen{watched, WatchedFileKind::SeedFile, read_bytes_file(watched, links)};
      }};
    case WatchedFileKind::Sql:
      return {[watched, kind, links, roots = view_->project_roots,
               folders = view_->workspace_folders]() -> Change {
        DiskFileSeen seen{watched, kind, read_text_file(watched, links)};
        seen.new_project = find_new_project(watched, roots, folders, links);
        return seen;
      }};
    case WatchedFileKind::ProjectConfig:
      return {[watched, kind, links, stored = project_scan_paths(db_, watched.parent_path()),
               roots = view_->project_roots, folders = view_->workspace_folders]() -> Change {
        DiskFileSeen seen{watched, kind, read_text_file(watched, links)};
        seen.new_project = find_new_project(watched, roots, folders, links);
        // A configuration naming other scan paths reads what they hold.
        const std::string text = seen.text.value_or(std::string());
        if (stored && *stored != scan_paths_of(text))
          seen.rescan = read_project_rescan(watched.parent_path(), text, links);
        return seen;
      }};
    default:
      break;
  }
  const bool with_files = sources_project_is_new(watched);
  return {[watched, with_files, links = view_->links]() -> Change {
    // A sources file linked out of the workspace reads as gone.
    std::optional<std::string> text = read_text_file(watched, links);
    // Deleted or unreadable: the project keeps its sources, but edits stop going to the file.
    if (!text) return SourcesFileGone{watched};
    return SourcesText{watched, std::move(*text), read_sources_project(watched, with_files, links)};
  }};
}

Pending<std::vector<MoveSeen>> AnalysisHost::look_at_moves(std::vector<MoveLook> looks) const {
  // What each closed file's change needs besides its text, as for the editor's changes.
  std::vector<std::vector<DiskNeed>> needs;
  for (const MoveLook& look : looks) {
    std::vector<DiskNeed>& closed = needs.emplace_back();
    for (const fs::path& path : look.closed)
      closed.push_back(disk_need(DocumentText{path, {}}, *view_, db_));
  }
  return {[looks = std::move(looks), needs = std::move(needs), links = view_->links] {
    std::vector<MoveSeen> seen;
    for (std::size_t i = 0; i < looks.size(); ++i) {
      const MoveLook& look = looks[i];
      const fs::path& moved = look.move.new_path;
      MoveSeen one;
      one.made = !core::entry_present(look.move.old_path) && core::entry_exists(moved);
      if (one.made) {
        one.text = read_text_file(moved, links);
        for (std::size_t j = 0; j < look.closed.size(); ++j) {
          std::optional<std::string> text = read_text_file(look.closed[j], links);
          if (!text) continue;
          DocumentText edited{look.closed[j], std::move(*text)};
          read_need(edited, needs[i][j], links);
          one.edited.push_back(std::move(edited));
        }
      }
      seen.push_back(std::move(one));
    }
    return seen;
  }};
}

PendingChange AnalysisHost::prepare(WorkspaceFolders load) const {
  return {[load = std::move(load)]() -> Change {
    return WorkspaceLoaded{read_workspace(load.folders, load.start_job, load.helpers)};
  }};
}

std::optional<PendingChange> AnalysisHost::look_for_gone_file(const fs::path& path) const {
  const WorkspaceView& view = *view_;
  if (document_kind(path) != DocumentKind::Sql) return std::nullopt;
  if (!view.known_files.contains(path) && !view.segments.contains(path)) return std::nullopt;
  return PendingChange{[path]() -> Change {
    return ModelFileGone{path, !core::entry_present(path)};
  }};
}

std::optional<PythonRunPlan> AnalysisHost::plan_python_run(const fs::path& file) {
  const WorkspaceView& view = *view_;
  fs::path root = owning_root(file, view.project_roots);
  if (root.empty()) return std::nullopt;
  PythonRunPlan plan{root, python_runs_->start(file), {}};
  // The context reads the project's configuration from disk.
  plan.context.read = [root = std::move(root), known = view.known_files.copies()] {
    return python_context_for(root, known);
  };
  return plan;
}

Pending<PythonRunResult> AnalysisHost::python_run(const fs::path& file, const fs::path& root,
                                                  std::string context_json) const {
  // The run keeps to the load's link rule, read from the view now.
  std::optional<std::vector<std::string>> scan_paths = project_scan_paths(db_, root);
  return {[runs = python_runs_, file, root, context = std::move(context_json),
           links = view_->links, scan_paths = std::move(scan_paths)] {
    PythonRunResult ran;
    // Not run, and said so: the log must not tell of a run that did not happen.
    ran.outside = python_file_outside(file, root, links);
    if (ran.outside) return ran;
    ran.gone = !core::entry_present(file);
    ran.unscanned = !ran.gone && scan_paths && !below_scan_path(file, root, *scan_paths);
    if (ran.gone || ran.unscanned) {
      runs->forget(file, root);
      return ran;
    }
    ran.result = runs->run(file, root, context, links);
    ran.on_disk = model_paths_on_disk(ran.result);
    return ran;
  }};
}

PythonRunRecord AnalysisHost::record_python_run(const fs::path& file, std::uint64_t generation,
                                                PythonRunResult& run) {
  python::PythonModelsResult& result = run.result;
  const PathSet& on_disk = run.on_disk;
  const WorkspaceView& view = *view_;
  withhold_models(result, [&](const fs::path& path) {
    return on_disk.contains(path) ||
           (view.known_files.contains(path) && !view.python_origins.contains(path));
  });
  PythonRunRecord record;
  record.latest = python_runs_->record_errors(file, generation, result.errors);
  if (!record.latest) return record;
  record.errors = placed_python_errors(result.errors);
  record.replaces_models = !keeps_last_good_models(result);
  record.models = result.models.size();
  return record;
}

PathMap<std::vector<EditorDiagnostic>> AnalysisHost::python_errors() const {
  PathMap<std::vector<EditorDiagnostic>> out;
  for (const auto& [file, errors] : python_runs_->errors())
    out.emplace(file, placed_python_errors(errors));
  return out;
}

std::vector<fs::path> AnalysisHost::known_files_after(std::uint64_t& after,
                                                      std::size_t count) const {
  return view_->known_files.next_batch(after, count);
}

std::vector<fs::path> AnalysisHost::sources_files() const {
  std::vector<fs::path> found;
  const std::optional<db::Workspace> workspace = db_.workspace();
  if (!workspace) return found;
  for (const db::ProjectInput project : *db_.projects(*workspace)) {
    if (const std::optional<fs::path>& file = db_.project_files(project)->sources_file)
      found.push_back(*file);
  }
  return found;
}

bool AnalysisHost::sources_project_is_new(const fs::path& path) const {
  return !db_.find_project(path.parent_path()).has_value();
}

}  // namespace quilm::analysis
