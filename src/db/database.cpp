#include "db/database.hpp"
#include "db/file_queries.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <tuple>
#include <unordered_map>

#include "base/shared_path.hpp"
#include "core/config.hpp"

namespace quilm::db {

using namespace typing;

namespace {

// A path-keyed map shared by a database and its snapshots. The lock is held around one lookup or
// one insert only: never while the storage is touched, since a query may look paths up while it
// holds the storage lock. It keys by the path its record's input holds, shared rather than copied.
template <class Record>
class PathMap {
 public:
  using Key = SharedPath;

  std::optional<Record> find(const std::filesystem::path& path) const {
    std::shared_lock lock(mutex_);
    auto it = records_.find(path);
    if (it == records_.end()) return std::nullopt;
    return it->second;
  }

  // The path object the map keys the path's record by; none when no record is there.
  Key shared_key(const std::filesystem::path& path) const {
    std::shared_lock lock(mutex_);
    auto it = records_.find(path);
    if (it == records_.end()) return nullptr;
    return it->first;
  }

  // Inserts unless the path is already there; gives the record the map holds afterwards.
  Record insert(Key path, Record record) {
    std::unique_lock lock(mutex_);
    if (auto it = records_.find(*path); it != records_.end()) return it->second;
    return records_.emplace(std::move(path), record).first->second;
  }

  std::optional<Record> erase(const std::filesystem::path& path) {
    std::unique_lock lock(mutex_);
    auto it = records_.find(path);
    if (it == records_.end()) return std::nullopt;
    Record record = it->second;
    records_.erase(it);
    return record;
  }

 private:
  mutable std::shared_mutex mutex_;
  SharedPathMap<Record> records_;
};

template <class Decl, std::size_t I>
using FieldOf = std::tuple_element_t<I, typename Decl::Fields>;

// A field's value, given as it is or shared.
template <class T>
const T& value_of(const T& value) {
  return value;
}
template <class T>
const T& value_of(const std::shared_ptr<const T>& value) {
  return *value;
}

// An input record keyed by its first field: created when the map has none (its fields at least
// `created` durable), otherwise its second field is set (a revision, whatever the value) and then
// its third (a value, or one shared), only when it differs: the third is durable, and setting it
// for nothing would re-walk every query that reads durable fields. Fields past the third (`rest`)
// are taken on creation only.
template <class Decl, class Third, class... Rest>
inc::InputId<Decl> upsert_record(Database& db, PathMap<inc::InputId<Decl>>& map,
                                 std::filesystem::path key, FieldOf<Decl, 1> second,
                                 Third third, inc::Durability created, Rest&&... rest) {
  std::optional<inc::InputId<Decl>> record = map.find(key);
  if (!record) {
    const inc::InputId<Decl> fresh = inc::create_durable<Decl>(
        db, created, std::move(key), std::move(second), std::move(third),
        std::forward<Rest>(rest)...);
    record = map.insert(inc::get<0>(db, fresh), fresh);
    if (*record == fresh) return fresh;
    // Callers are serialised by the server's db lock; should another upsert of the same key have
    // won the insert anyway, its record gets this call's values, as if the two had run one after
    // the other.
    second = *inc::get<1>(db, fresh);
    if constexpr (std::is_same_v<Third, FieldOf<Decl, 2>>) {
      third = *inc::get<2>(db, fresh);
    } else {
      third = inc::get<2>(db, fresh);
    }
  }
  inc::set<1>(db, *record, std::move(second));
  if (*inc::get<2>(db, *record) != value_of(third)) inc::set<2>(db, *record, std::move(third));
  return *record;
}

}  // namespace

class PathRegistries {
 public:
  PathMap<SourceFile> files;
  PathMap<ProjectInput> projects;

  // One object per project root, which every file of the project holds (a path costs a few hundred
  // bytes, and a workspace of many files has few roots).
  std::shared_ptr<const std::filesystem::path> shared_root(std::filesystem::path root) {
    std::lock_guard lock(roots_mutex_);
    auto [it, added] = roots_.try_emplace(root);
    if (added) it->second = std::make_shared<const std::filesystem::path>(std::move(root));
    return it->second;
  }

 private:
  std::mutex roots_mutex_;
  std::map<std::filesystem::path, std::shared_ptr<const std::filesystem::path>> roots_;
};

std::uint64_t text_fingerprint(std::string_view text) {
  return std::hash<std::string_view>{}(text) ^ (text.size() * 0x9E3779B97F4A7C15ull);
}

void push_parse_errors(std::shared_ptr<const parser::Parse> parse) {
  if (parse->errors.empty()) return;
  inc::push<DiagnosticAcc>(AccumulatedDiagnostic(ParseErrorDiagnostics{std::move(parse)}));
}

std::size_t diagnostic_count(const DiagnosticList& list) {
  std::size_t count = 0;
  for (const auto& entry : list) {
    const auto* errors = std::get_if<ParseErrorDiagnostics>(entry.get());
    count += errors ? errors->parse->errors.size() : 1;
  }
  return count;
}

std::size_t append_diagnostics(const DiagnosticList& list, std::vector<Diagnostic>& out,
                               std::size_t limit) {
  std::size_t left_out = 0;
  for (const auto& entry : list) {
    if (const auto* diagnostic = std::get_if<Diagnostic>(entry.get())) {
      if (out.size() < limit) {
        out.push_back(*diagnostic);
      } else {
        ++left_out;
      }
      continue;
    }
    const auto& [parse] = std::get<ParseErrorDiagnostics>(*entry);
    const std::size_t taken = std::min(parse->errors.size(), limit - std::min(limit, out.size()));
    left_out += parse->errors.size() - taken;
    for (std::size_t i = 0; i < taken; ++i) {
      const parser::ParseError& error = parse->errors[i];
      out.push_back(Diagnostic{parse->message(error), std::nullopt, error.range, Severity::Error,
                               DiagnosticCode::ParseError});
    }
  }
  return left_out;
}

std::vector<Diagnostic> clone_accumulated_diagnostics(const DiagnosticList& list) {
  std::vector<Diagnostic> copies;
  copies.reserve(diagnostic_count(list));
  append_diagnostics(list, copies, copies.capacity());
  return copies;
}

Database::Database() : registries_(std::make_shared<PathRegistries>()) {}

std::optional<SourceFile> Database::find_source_file(const std::filesystem::path& path) const {
  return registries_->files.find(path);
}

std::shared_ptr<const std::filesystem::path> Database::shared_file_path(
    const std::filesystem::path& path) const {
  return registries_->files.shared_key(path);
}

std::optional<ProjectInput> Database::find_project(const std::filesystem::path& root) const {
  return registries_->projects.find(root);
}

void Database::set_workspace(std::vector<SourceFile> files, std::vector<ProjectInput> projects) {
  if (std::optional<Workspace> existing = workspace()) {
    // A list set again as it was would make everything that read it look again: a file registered
    // after the others leaves the projects as they were.
    if (*this->files(*existing) != files)
      inc::set<WorkspaceFields::files>(*this, *existing, std::move(files));
    if (*this->projects(*existing) != projects)
      inc::set<WorkspaceFields::projects>(*this, *existing, std::move(projects));
  } else {
    inc::create<WorkspaceFields>(*this, std::move(files), std::move(projects));
  }
}

SourceFile Database::upsert_source_file(std::filesystem::path path, std::string text,
                                        std::filesystem::path project_root) {
  // The trees of the old text would otherwise live until the new one is parsed: a big file's
  // edit would hold two.
  if (std::optional<SourceFile> known = registries_->files.find(path)) {
    if (*inc::get<SourceFileFields::text>(*this, *known) != text) release_parsed(*this, *known);
  }
  // A file's text stays High until it is written again: an edit then walks what rests on edited
  // files only, and everything else (the models upstream of it) holds at once.
  return upsert_record(*this, registries_->files, std::move(path), std::move(text),
                       registries_->shared_root(std::move(project_root)), inc::Durability::High);
}

ProjectInput Database::upsert_project(std::filesystem::path root, std::string sources_yaml,
                                      std::string quilm_yml, core::ProjectFiles files) {
  const bool known = registries_->projects.find(root).has_value();
  // Like a file's text, the configuration text stays High until it is written again.
  const ProjectInput project =
      upsert_record(*this, registries_->projects, std::move(root), std::move(sources_yaml),
                    std::move(quilm_yml), inc::Durability::High, std::move(files));
  // The sources text, though, is Low from the start: what the models read of it goes through
  // durability firewalls, and a first edit of the sources file that counted as a change at High
  // would send every memo of the workspace through a walk.
  if (!known) {
    std::string text = *inc::get<ProjectInputFields::sources_yaml>(*this, project);
    inc::set<ProjectInputFields::sources_yaml>(*this, project, std::move(text));
  }
  return project;
}

void Database::set_project_files(ProjectInput project, core::ProjectFiles files) {
  inc::set<ProjectInputFields::files>(*this, project, std::move(files));
}

bool Database::erase_source_file(const std::filesystem::path& path) {
  const std::optional<SourceFile> file = registries_->files.erase(path);
  if (!file) return false;
  inc::release(*this, *file);
  return true;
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
std::shared_ptr<const core::ProjectFiles> Database::project_files(ProjectInput project) const {
  return inc::get<ProjectInputFields::files>(*this, project);
}
std::shared_ptr<const std::vector<SourceFile>> Database::files(Workspace workspace) const {
  return inc::get<WorkspaceFields::files>(*this, workspace);
}
std::shared_ptr<const std::vector<ProjectInput>> Database::projects(Workspace workspace) const {
  return inc::get<WorkspaceFields::projects>(*this, workspace);
}
std::optional<Workspace> Database::workspace() const {
  return inc::singleton<WorkspaceFields>(*this);
}

}  // namespace quilm::db
