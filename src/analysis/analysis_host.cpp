#include "analysis/analysis.hpp"

#include "analysis/document_sync.hpp"
#include "core/file_io.hpp"
#include "core/project_discovery.hpp"
#include "db/file_queries.hpp"

#include <utility>

namespace quilm::analysis {

namespace fs = std::filesystem;

namespace {

ChangeOutcome refreshing(bool refresh_all) {
  ChangeOutcome outcome;
  outcome.refresh_all = refresh_all;
  return outcome;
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
  WorkspaceView& view = *view_;
  switch (document_kind(change.path)) {
    case DocumentKind::SourcesFile:
      return refreshing(
          store_sources_file(db_, change.path, std::move(change.text), change.sources_project,
                             view.links));
    case DocumentKind::Python:
      return {};  // the file watcher's matter
    case DocumentKind::Sql: {
      if (change.opened && change.enclosing &&
          owning_root(change.path, view.project_roots).empty())
        adopt_project(db_, view.project_roots, *change.enclosing);
      const FileRegistration registration =
          register_sql_file(db_, view.segments, change.path, std::move(change.text),
                            owning_root(change.path, view.project_roots));
      update_known_files(db_, view.known_files, registration, view.project_roots);
      // The editor's documents keep their trees: every request and edit reads them.
      for (const fs::path& registered : registration.registered) {
        if (const std::optional<db::SourceFile> file = db_.find_source_file(registered))
          db::keep_parsed(db_, *file);
      }
      return {};
    }
    case DocumentKind::Other:
      if (change.sidecar_exists && is_seed_document(change.path))
        record_sidecar(db_, view.project_roots, seed_sidecar_path(change.path),
                       *change.sidecar_exists);
      db_.upsert_source_file(change.path, std::move(change.text),
                             owning_root(change.path, view.project_roots));
      return {};
  }
  return {};
}

ChangeOutcome AnalysisHost::apply(SourcesText change) {
  return refreshing(
      store_sources_file(db_, change.path, std::move(change.text), change.project, view_->links));
}

ChangeOutcome AnalysisHost::apply(SourcesFileGone change) {
  forget_sources_file(db_, change.path);
  return {};
}

ChangeOutcome AnalysisHost::apply(SidecarSeen change) {
  ChangeOutcome outcome;
  if (!record_sidecar(db_, view_->project_roots, change.path, change.exists)) return outcome;
  // The advice concerns the one CSV file the sidecar belongs to.
  fs::path csv = change.path;
  csv.replace_extension("csv");
  if (db_.find_source_file(csv)) outcome.republish.push_back(std::move(csv));
  return outcome;
}

ChangeOutcome AnalysisHost::apply(PythonModelsReplaced change) {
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
  view.known_files.add(change.move.new_path);
  set_workspace_from(db_, view.known_files.paths(), view.project_roots);
  return {};
}

ChangeOutcome AnalysisHost::apply(WorkspaceLoaded change) {
  WorkspaceView& view = *view_;
  db_.set_workspace({}, {});
  WorkspaceLoad load(db_, std::move(change.start_job), change.helpers);
  std::vector<fs::path> given;
  for (const auto& folder : change.folders)
    if (const auto* path = std::get_if<fs::path>(&folder)) given.push_back(*path);
  load.set_folders(std::move(given));
  std::vector<fs::path> folders;
  for (auto& folder : change.folders) {
    if (auto* path = std::get_if<fs::path>(&folder)) {
      load.load_folder(*path);
      folders.push_back(std::move(*path));
    } else {
      load.report.errors.push_back(std::move(std::get<std::string>(folder)));
    }
  }
  load.finish();
  for (auto& [host, segments] : load.file_segments) view.segments[host] = std::move(segments);
  for (auto& [path, origin] : load.python_origins) view.python_origins[path] = std::move(origin);
  view.known_files = std::move(load.known_files);
  view.project_roots = std::move(load.project_roots);
  view.workspace_folders = std::move(folders);
  view.links = load.link_rule();
  ChangeOutcome outcome;
  outcome.report = std::move(load.report);
  outcome.python_caches = std::move(load.python_caches);
  outcome.python_errors = std::move(load.python_errors);
  return outcome;
}

bool AnalysisHost::is_seed_document(const fs::path& path) {
  return path.extension().native() == ".csv";
}

bool AnalysisHost::needs_enclosing_project(const fs::path& path) const {
  return document_kind(path) == DocumentKind::Sql &&
         owning_root(path, view_->project_roots).empty();
}

bool AnalysisHost::sources_project_is_new(const fs::path& path) const {
  return !db_.find_project(path.parent_path()).has_value();
}

void AnalysisHost::withhold_models_on_real_files(python::PythonModelsResult& result,
                                                 const PathSet& on_disk) const {
  const WorkspaceView& view = *view_;
  withhold_models(result, [&](const fs::path& path) {
    return on_disk.contains(path) ||
           (view.known_files.contains(path) && !view.python_origins.contains(path));
  });
}

MoveOnDisk model_move_on_disk(const features::ModelFileMove& move, const core::LinkBounds& within) {
  MoveOnDisk seen;
  seen.made = !core::entry_present(move.old_path) && core::entry_exists(move.new_path);
  if (seen.made) seen.text = read_text_file(move.new_path, within);
  return seen;
}

std::optional<std::string> read_text_file(const fs::path& path, const core::LinkBounds& within) {
  auto text = core::read_file_utf8(path, &within);
  if (!text) return std::nullopt;
  return std::move(text).value();
}

}  // namespace quilm::analysis
