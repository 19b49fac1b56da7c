#include "db/database.hpp"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "core/file_io.hpp"

namespace quilm::db {

namespace {

// A path-keyed map shared by a database and its snapshots. The lock is held around one lookup or one
// insert only: never while the storage is touched, since a query may look paths up while it holds the
// storage lock.
template <class Record>
class PathMap {
 public:
  std::optional<Record> find(const std::filesystem::path& path) const {
    std::shared_lock lock(mutex_);
    auto it = records_.find(path);
    if (it == records_.end()) return std::nullopt;
    return it->second;
  }

  // Inserts unless the path is already there; gives the record the map holds afterwards.
  Record insert(std::filesystem::path path, Record record) {
    std::unique_lock lock(mutex_);
    return records_.try_emplace(std::move(path), record).first->second;
  }

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::filesystem::path, Record, inc::FieldHash<std::filesystem::path>> records_;
};

std::string read_quilm_yml(const std::filesystem::path& root) {
  auto text = core::read_file_utf8(root / "quilm.yml");
  return text.ok() ? std::move(text).value() : std::string();
}

}  // namespace

class PathRegistries {
 public:
  PathMap<SourceFile> files;
  PathMap<ProjectInput> projects;
};

std::vector<Diagnostic> clone_accumulated_diagnostics(const DiagnosticList& list) {
  std::vector<Diagnostic> copies;
  copies.reserve(list.size());
  for (const auto& diagnostic : list) copies.push_back(*diagnostic);
  return copies;
}

Database::Database() : registries_(std::make_shared<PathRegistries>()) {}

std::optional<SourceFile> Database::find_source_file(const std::filesystem::path& path) const {
  return registries_->files.find(path);
}

std::optional<ProjectInput> Database::find_project(const std::filesystem::path& root) const {
  return registries_->projects.find(root);
}

void Database::set_workspace(std::vector<SourceFile> files, std::vector<ProjectInput> projects) {
  if (std::optional<Workspace> existing = workspace()) {
    inc::set<WorkspaceFields::files>(*this, *existing, std::move(files));
    inc::set<WorkspaceFields::projects>(*this, *existing, std::move(projects));
  } else {
    inc::create<WorkspaceFields>(*this, std::move(files), std::move(projects));
  }
}

SourceFile Database::upsert_source_file(std::filesystem::path path, std::string text,
                                        std::filesystem::path project_root) {
  std::optional<SourceFile> file = find_source_file(path);
  if (!file) {
    const SourceFile created = inc::create<SourceFileFields>(*this, path, std::move(text),
                                                             std::move(project_root));
    file = registries_->files.insert(std::move(path), created);
    // Callers are serialised by the server's db lock; should another upsert of the same path have won
    // the insert anyway, its record gets this call's values, as if the two had run one after the other.
    if (*file == created) return created;
    text = *inc::get<SourceFileFields::text>(*this, created);
    project_root = *inc::get<SourceFileFields::project_root>(*this, created);
  }
  inc::set<SourceFileFields::text>(*this, *file, std::move(text));
  inc::set<SourceFileFields::project_root>(*this, *file, std::move(project_root));
  return *file;
}

ProjectInput Database::upsert_project(std::filesystem::path root, std::string sources_yaml) {
  std::string quilm_yml = read_quilm_yml(root);
  std::optional<ProjectInput> project = find_project(root);
  if (!project) {
    const ProjectInput created =
        inc::create<ProjectInputFields>(*this, root, std::move(sources_yaml), std::move(quilm_yml));
    project = registries_->projects.insert(std::move(root), created);
    if (*project == created) return created;
    sources_yaml = *inc::get<ProjectInputFields::sources_yaml>(*this, created);
    quilm_yml = *inc::get<ProjectInputFields::quilm_yml_text>(*this, created);
  }
  inc::set<ProjectInputFields::sources_yaml>(*this, *project, std::move(sources_yaml));
  inc::set<ProjectInputFields::quilm_yml_text>(*this, *project, std::move(quilm_yml));
  return *project;
}

std::shared_ptr<const std::filesystem::path> Database::path(SourceFile file) const {
  return inc::get<SourceFileFields::path>(*this, file);
}
std::shared_ptr<const std::string> Database::text(SourceFile file) const {
  return inc::get<SourceFileFields::text>(*this, file);
}
std::shared_ptr<const std::filesystem::path> Database::project_root(SourceFile file) const {
  return inc::get<SourceFileFields::project_root>(*this, file);
}
std::shared_ptr<const std::filesystem::path> Database::root(ProjectInput project) const {
  return inc::get<ProjectInputFields::root>(*this, project);
}
std::shared_ptr<const std::string> Database::sources_yaml(ProjectInput project) const {
  return inc::get<ProjectInputFields::sources_yaml>(*this, project);
}
std::shared_ptr<const std::string> Database::quilm_yml_text(ProjectInput project) const {
  return inc::get<ProjectInputFields::quilm_yml_text>(*this, project);
}
std::shared_ptr<const std::vector<SourceFile>> Database::files(Workspace workspace) const {
  return inc::get<WorkspaceFields::files>(*this, workspace);
}
std::shared_ptr<const std::vector<ProjectInput>> Database::projects(Workspace workspace) const {
  return inc::get<WorkspaceFields::projects>(*this, workspace);
}
std::optional<Workspace> Database::workspace() const { return inc::singleton<WorkspaceFields>(*this); }

}  // namespace quilm::db
