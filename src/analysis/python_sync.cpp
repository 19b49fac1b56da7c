/*
 * Runs a project's changed Python model files and keeps their virtual SQL files in the database. A
 * run works against its project's cache, which is loaded from disk the first time a root is seen.
 * Its models are then filtered: any that would take the path of a real file become errors instead.
 * The models that are left replace the virtual files the previous run of the same Python file
 * registered. `PythonRuns` numbers each file's runs, so only the latest run's errors are kept, and
 * it guards the caches with a second lock held for a whole run.
 */
#include "analysis/python_sync.hpp"

#include "core/config.hpp"
#include "core/dir_walk.hpp"
#include "core/project_discovery.hpp"
#include "python/process.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace quilm::analysis {

namespace fs = std::filesystem;

std::string python_context_for(const fs::path& root, const std::vector<fs::path>& known_files) {
  // A configuration that fails to load is not an error here: the run still gets a context, built
  // from the default configuration.
  Result<core::Config, core::LoadError> loaded = core::load_project_config(root);
  const core::Config config = loaded ? std::move(loaded).value() : core::default_config();
  return python::project_context_json(known_files, config);
}

std::optional<fs::path> python_file_outside(const fs::path& file, const fs::path& root,
                                            const core::LinkBounds& links) {
  return core::leads_outside(core::with_folder(links, root), file);
}

python::PythonModelsResult run_changed_python_file(PythonCaches& caches, const fs::path& file,
                                                   const fs::path& root,
                                                   const std::string& context_json,
                                                   const core::LinkBounds& links) {
  // These bounds are computed once and used twice, for the look and for the read, so both judge
  // the file by the same folders.
  const core::LinkBounds within = core::with_folder(links, root);
  if (core::leads_outside(within, file)) return {};
  auto cache = caches.find(root);
  // The emplaced cache stays in `caches`, so later runs of the same root reuse it without reading
  // the disk.
  if (cache == caches.end()) cache = caches.emplace(root, python::load_python_cache(root)).first;
  // Read within the same bounds: a link swapped since the look above cannot lead the read out.
  return python::run_python_model_file(file, root, cache->second, context_json, &within);
}

void withhold_models_on_real_files(python::PythonModelsResult& result,
                                   const std::function<bool(const fs::path&)>& registered_real) {
  withhold_models(result, [&](const fs::path& path) {
    // The disk is asked first; `registered_real` is consulted only for paths with no entry on
    // disk.
    return core::entry_exists(path) || registered_real(path);
  });
}

PathSet model_paths_on_disk(const python::PythonModelsResult& result) {
  PathSet found;
  for (const python::PythonSqlModel& model : result.models) {
    fs::path path = python::python_model_path(model);
    if (core::entry_exists(path)) found.insert(std::move(path));
  }
  return found;
}

void withhold_models(python::PythonModelsResult& result,
                     const std::function<bool(const fs::path&)>& real) {
  std::vector<python::PythonSqlModel> kept;
  kept.reserve(result.models.size());
  // Kept models keep their order. A withheld model is not moved from, so its fields are still
  // intact for the error message.
  for (python::PythonSqlModel& model : result.models) {
    const fs::path path = python::python_model_path(model);
    if (!real(path)) {
      kept.push_back(std::move(model));
      continue;
    }
    result.errors.push_back(python::PythonModelError{
        model.python_file,
        "Python model \"" + model.name + "\" in " + model.python_file.string() +
            " is not registered: " + path.string() +
            " is a file of its own, and the model's SQL would take its path",
        model.decorator_line + 1});
  }
  result.models = std::move(kept);
}

bool keeps_last_good_models(const python::PythonModelsResult& result) {
  // A run with no models and no errors is not a failure: it returns false, and the file's virtual
  // models are replaced by none.
  return result.models.empty() && !result.errors.empty();
}

std::vector<fs::path> virtual_models_of_python_file(const PythonOrigins& origins,
                                                    const fs::path& python_file) {
  std::vector<fs::path> paths;
  // Scans every origin, so the cost grows with all virtual files, not just this file's.
  for (const auto& [path, origin] : origins) {
    if (origin.python_file() == python_file) paths.push_back(*path);
  }
  return paths;
}

SharedPath record_python_origin(const db::Database& db, PythonOrigins& origins,
                                const fs::path& path, const python::PythonSqlModel& model,
                                SharedPath& file) {
  // Compared as spelled: the origin keeps the spelling the run gave.
  if (!file || file->native() != model.python_file.native())
    file = std::make_shared<const fs::path>(model.python_file);
  SharedPath registered = db.shared_file_path(path);
  // The database's own path object is preferred, so the origin, the known files and the record
  // share one allocation.
  if (!registered) registered = std::make_shared<const fs::path>(path);
  origins.set(registered, PythonModelOrigin{file, model.decorator_line});
  return registered;
}

void replace_python_models(db::Database& db, PythonOrigins& origins, KnownFiles& known_files,
                           const std::vector<fs::path>& roots, const fs::path& python_file,
                           const fs::path& project_root, const python::PythonModelsResult& result) {
  // The old paths are collected before the loop erases them, because the loop changes `origins`
  // while walking it would be unsafe.
  const std::vector<fs::path> old_models = virtual_models_of_python_file(origins, python_file);
  for (const fs::path& old : old_models) {
    origins.erase(old);
    known_files.remove(old);
  }
  SharedPath shared_file;
  for (const python::PythonSqlModel& model : result.models) {
    const fs::path path = python::python_model_path(model);
    const std::optional<db::SourceFile> file = db.find_source_file(path);
    // Both a missing record and a changed text lead to an upsert; identical SQL leaves the record
    // untouched.
    if (!file || *db.text(*file) != model.sql) db.upsert_source_file(path, model.sql, project_root);
    known_files.add(record_python_origin(db, origins, path, model, shared_file));
  }
  set_workspace_from(db, known_files, roots);
  // Called after the workspace input is set, so the released records are no longer among the
  // workspace's files.
  release_vanished(db, known_files, old_models);
}

void adopt_python_leftovers() { python::adopt_descendants(); }

void end_python_processes() { python::end_all_children(); }

std::uint64_t PythonRuns::start(const fs::path& file) {
  const std::lock_guard lock(mutex_);
  // A file's counter starts at zero, so its first run is numbered 1. Example: runs numbered 1 and
  // 2 are started; then 1 is no longer latest, and its `record_errors` returns false.
  return ++generations_[file];
}

bool PythonRuns::is_latest(const fs::path& file, std::uint64_t generation) const {
  const std::lock_guard lock(mutex_);
  auto latest = generations_.find(file);
  return latest != generations_.end() && latest->second == generation;
}

bool PythonRuns::record_errors(const fs::path& file, std::uint64_t generation,
                               const std::vector<python::PythonModelError>& errors) {
  const std::lock_guard lock(mutex_);
  auto latest = generations_.find(file);
  // The check and the write happen under one lock, so a `start` cannot slip in between them.
  if (latest == generations_.end() || latest->second != generation) return false;
  if (errors.empty()) {
    errors_.erase(file);
  } else {
    errors_[file] = errors;
  }
  return true;
}

PathMap<std::vector<python::PythonModelError>> PythonRuns::errors() const {
  const std::lock_guard lock(mutex_);
  return errors_;
}

void PythonRuns::take_load(PythonCaches caches,
                           PathMap<std::vector<python::PythonModelError>> errors) {
  {
    const std::lock_guard lock(caches_mutex_);
    for (auto& [root, cache] : caches) caches_[root] = std::move(cache);
  }
  const std::lock_guard lock(mutex_);
  // Errors are appended to whatever list a path already holds; they are not replaced.
  for (auto& [path, list] : errors) {
    std::vector<python::PythonModelError>& kept = errors_[path];
    kept.insert(kept.end(), std::make_move_iterator(list.begin()),
                std::make_move_iterator(list.end()));
  }
}

void PythonRuns::forget(const fs::path& file, const fs::path& root) {
  const std::lock_guard lock(caches_mutex_);
  auto cache = caches_.find(root);
  if (cache == caches_.end()) cache = caches_.emplace(root, python::load_python_cache(root)).first;
  // The cache is written back only when an entry was actually removed, so forgetting an unknown
  // file never writes.
  if (cache->second.entries.erase(file) > 0) python::save_python_cache(cache->second, root);
}

python::PythonModelsResult PythonRuns::run(const fs::path& file, const fs::path& root,
                                           const std::string& context_json,
                                           const core::LinkBounds& links) {
  // Held for the whole interpreter run, so runs of all projects are serialized through this lock.
  const std::lock_guard lock(caches_mutex_);
  return run_changed_python_file(caches_, file, root, context_json, links);
}

}  // namespace quilm::analysis
