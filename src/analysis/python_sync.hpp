// Keeping the workspace in step with Python model files after the load: what a watched file is,
// the project context and the run of one changed file, and the replacement of the virtual SQL
// files its previous run registered. Each step works on the records the caller holds; the caller
// takes them `db` first.
#pragma once

#include "analysis/documents.hpp"
#include "db/database.hpp"
#include "python/python_models.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace quilm::analysis {

// Where a Python model's virtual file comes from (read by the features).
using features::PythonModelOrigin;
using features::PythonOrigins;

// What a file the watcher reported is, from its path alone (AnalysisHost::watched_file_kind).
enum class WatchedFileKind {
  Python,         // extension exactly "py": run again
  SourcesFile,    // `sources.yml` or `sources.yaml`: its project's sources text
  ProjectConfig,  // `quilm.yml` or `quilm.yaml`: its project's configuration text
  SeedSidecar,    // any other file ending exactly in ".yml": a seed's sidecar, or a source YAML file
  SeedFile,       // ".csv" or ".yaml": a seed's CSV file, or a source YAML file
  Sql,            // ".sql": a model file, registered, read again or forgotten
  Other,          // ignored
};

// The project context of a run in the project at `root`, from the known files as they are now and
// the project's configuration (the default one when `quilm.yml` does not load).
std::string python_context_for(const std::filesystem::path& root,
                               const std::vector<std::filesystem::path>& known_files);

// Where a changed Python file really lies when it is beyond a link `links` refuse (its folder or
// the file itself linked out of every workspace folder, or, for a project outside them, out of
// the project): such a file is not run. None when it may run.
std::optional<std::filesystem::path> python_file_outside(const std::filesystem::path& file,
                                                         const std::filesystem::path& root,
                                                         const core::LinkBounds& links);

// Runs one changed file with its own project's cache, read from disk when the server holds none
// for that project yet. Blocks for as long as the interpreter runs. A file `python_file_outside`
// refuses is not run: an empty result.
python::PythonModelsResult run_changed_python_file(PythonCaches& caches,
                                                   const std::filesystem::path& file,
                                                   const std::filesystem::path& root,
                                                   const std::string& context_json,
                                                   const core::LinkBounds& links);

// Takes out of `result` the models whose SQL would be registered at the path of a real file (one
// on disk, or one `registered_real` says the workspace holds and no Python model made, such as an
// open document): the real file keeps its text and its checks, and each such model becomes an
// error of its Python file naming both files.
void withhold_models_on_real_files(
    python::PythonModelsResult& result,
    const std::function<bool(const std::filesystem::path&)>& registered_real);

// The same, with `real` saying which paths real files hold (no disk access).
void withhold_models(python::PythonModelsResult& result,
                     const std::function<bool(const std::filesystem::path&)>& real);

// The paths of the result's models that an entry on disk holds already. Blocks on the disk.
PathSet model_paths_on_disk(const python::PythonModelsResult& result);

// A run that failed without producing anything keeps the file's last good models.
bool keeps_last_good_models(const python::PythonModelsResult& result);

// The virtual paths whose origin is the file.
std::vector<std::filesystem::path> virtual_models_of_python_file(
    const PythonOrigins& origins, const std::filesystem::path& python_file);

// Records the origin of a model just registered at `path`, keyed by its record's path object,
// which it gives back (for the known files to share). `file` is the Python file's path object of
// the model recorded before, if any: the model shares it when it comes from the same file (a run
// gives a file's models one after the other), otherwise `file` becomes a new one.
SharedPath record_python_origin(const db::Database& db, PythonOrigins& origins,
                                const std::filesystem::path& path,
                                const python::PythonSqlModel& model, SharedPath& file);

// Replaces the virtual files of `python_file`: its old ones leave the origins and the known files,
// the result's models are registered (a record whose text is unchanged is not written), recorded
// as origins and appended to the known files when new; then the `Workspace` input is set from the
// known files and `roots`, and the records of the old models that the run no longer made are
// released.
void replace_python_models(db::Database& db, PythonOrigins& origins, KnownFiles& known_files,
                           const std::vector<std::filesystem::path>& roots,
                           const std::filesystem::path& python_file,
                           const std::filesystem::path& project_root,
                           const python::PythonModelsResult& result);

// No process a Python run starts outlives the server, also one that left the run's process group:
// the server adopts what its runs leave behind as it starts (adopt_python_leftovers), ends each
// leftover once its run has ended, and ends every child still there as it stops
// (end_python_processes, when no run is awaited any more).
void adopt_python_leftovers();
void end_python_processes();

// The state of the Python runs, kept behind the host: each project's cache, the errors of the failed
// runs (published by `initialized`, then by each run), and the number of the latest run of each
// file, so that an older run never replaces newer models or errors. Shared with the runs on the
// blocking pool. The caches' lock is held for a whole run (never take it on the handler thread);
// the other lock only to read or change a number or a list.
class PythonRuns {
 public:
  // Numbers a new run of `file`: the runs started before it are overtaken.
  std::uint64_t start(const std::filesystem::path& file);
  bool is_latest(const std::filesystem::path& file, std::uint64_t generation) const;
  // Keeps `errors` as the file's (none: clears them) unless a newer run was started; true when
  // kept.
  bool record_errors(const std::filesystem::path& file, std::uint64_t generation,
                     const std::vector<python::PythonModelError>& errors);
  PathMap<std::vector<python::PythonModelError>> errors() const;
  // What a load's runs left: the caches (replacing those of the same roots) and the failed runs.
  void take_load(PythonCaches caches, PathMap<std::vector<python::PythonModelError>> errors);
  // A Python file gone from disk: its entry leaves its project's cache (loaded from disk when none
  // is held), which is written back when it had one. Blocks on the disk.
  void forget(const std::filesystem::path& file, const std::filesystem::path& root);
  // run_changed_python_file with the caches held. Blocks for as long as the interpreter runs.
  python::PythonModelsResult run(const std::filesystem::path& file,
                                 const std::filesystem::path& root,
                                 const std::string& context_json, const core::LinkBounds& links);

 private:
  mutable std::mutex mutex_;  // errors_ and generations_
  PathMap<std::vector<python::PythonModelError>> errors_;
  PathMap<std::uint64_t> generations_;
  std::mutex caches_mutex_;
  PythonCaches caches_;
};

}  // namespace quilm::analysis
