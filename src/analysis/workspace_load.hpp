// Loading the editor's workspace: every project below every workspace folder is registered with its
// sources file, the SQL files at any depth below its scan directories (whole or by section) and the
// SQL its Python models produce; the `Workspace` input is then set to them all. The load is read
// first (`WorkspaceLoad`, `read_workspace`: the disk, off the thread that serves the editor), then
// registered (`register_load`: the database alone, under the write access). Problems go to the
// load report (also a configuration file that does not load, for which the defaults stand in),
// failed Python models to `python_errors`; the caller hands both to the editor.
//
// A project, scan directory or file reached twice (nested or repeated workspace folders, a scan
// path listed twice, links to one folder) is loaded once, where it is first reached. A scan path
// that leads out of its project is reported and not loaded. A link, to a directory or to a file, is
// followed only into a workspace folder: one leading anywhere else (`/`, another user's folders,
// `/proc`) is reported once and not followed or read, so shared folders and files linked within
// the workspace load and nothing else does.
#pragma once

#include "analysis/documents.hpp"
#include "analysis/python_sync.hpp"
#include "core/dir_walk.hpp"
#include "db/database.hpp"
#include "python/python_models.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

namespace quilm::core {
struct Config;
}

namespace quilm::analysis {

namespace load_reading {
struct ScanPathFiles;
}

// Whether a workspace folder is the root of the file system (itself or through links). Such a folder
// is not loaded: every file of the machine would be searched and every link followed, for a project
// that is never there (clients whose root detection fails send it).
bool is_file_system_root(const std::filesystem::path& folder);
// What the load report says of such a folder.
std::string root_folder_refusal(const std::filesystem::path& folder);

// The `.sql` files at any depth below a scan directory, in walk order (each directory's entries in
// listing order, depth first): links followed as `walked` allows, each real directory walked once.
// Directories that hold another project (it loads as a project of its own), and `node_modules`,
// `target` and `.git`, are left out. What could not be listed goes to `failed`.
std::vector<std::string> sql_files_below(const std::filesystem::path& directory,
                                         core::WalkedDirectories& walked,
                                         const std::function<void(const core::WalkError&)>& failed);

// Problems met while loading the workspace.
struct LoadReport {
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  std::vector<std::string> file_warnings;
  // The directory links not followed: told, but no file failed there.
  std::vector<std::string> skipped_links;
  bool operator==(const LoadReport&) const = default;
};

// Runs a job on another thread, at once or later (a job that never runs is no loss).
using StartJob = std::function<void(std::function<void()>)>;

// What a load read from the disk, in the order the registration writes it: each project's texts
// and files, each scan path's SQL files with their metadata blocks, and what its Python models
// made. Registering it (`register_load`) touches the disk no more.
struct WorkspaceRead {
  struct Project {
    std::filesystem::path root;
    std::string sources;
    std::string config_text;
    core::ProjectFiles files;
    // The report's lines of the files that could not be read (`report.file_warnings` from
    // `unread_first`): a project the database knows already keeps its files, and they go.
    std::size_t unread_first = 0;
    std::size_t unread_count = 0;
  };
  // The SQL files below a scan path, in walk order: each path's text and the file's text and
  // metadata block, or why it could not be read (reported already).
  struct ScanPath {
    std::filesystem::path root;
    std::shared_ptr<load_reading::ScanPathFiles> files;
  };
  // The models of a scan path's Python files, placed after the paths the steps before
  // `steps_before` register.
  struct PythonModels {
    std::size_t steps_before = 0;
    std::filesystem::path root;
    std::vector<python::PythonSqlModel> models;
  };

  std::vector<std::variant<Project, ScanPath>> steps;
  std::vector<PythonModels> python_models;
  LoadReport report;
  // The workspace folders loaded, in order, and the project roots loaded, in order.
  std::vector<std::filesystem::path> folders;
  std::vector<std::filesystem::path> project_roots;
  // Where the load let links lead: the rule the walks after it keep to (without its reports).
  core::LinkBounds links;
  // The Python-model cache of each project loaded, as its runs left it.
  PythonCaches python_caches;
  // The failed runs of Python model files, by file.
  PathMap<std::vector<python::PythonModelError>> python_errors;
};

// The reading of a load: walks, judges and reads; writes nothing. The files of a scan path are
// read, and their metadata blocks parsed, by up to `helpers` jobs started through `start_job`
// beside the reader, which takes them in walk order (reading any file no job has taken yet
// itself, so it never waits for a job that has not started).
class WorkspaceLoad {
 public:
  explicit WorkspaceLoad(StartJob start_job = {}, unsigned helpers = 0)
      : start_job_(std::move(start_job)), helpers_(start_job_ ? helpers : 0) {}
  // The link bounds tell this load of what they refuse.
  WorkspaceLoad(const WorkspaceLoad&) = delete;
  WorkspaceLoad& operator=(const WorkspaceLoad&) = delete;

  // The workspace folders, where links may lead; set before the first `load_folder` when there are
  // several (a link from one into another is followed). A folder loaded is one of them anyway.
  void set_folders(std::vector<std::filesystem::path> folders);
  // Reads every project in and below the folder.
  void load_folder(const std::filesystem::path& folder);
  // Tells the report of a folder that is not loaded.
  void refuse_folder(std::string error) { read_.report.errors.push_back(std::move(error)); }
  // Runs the Python models of every scan path read (their files of all projects side by side,
  // under one limit), withholding those a real file's path holds, and hands over what was read.
  WorkspaceRead finish() &&;

 private:
  void load_project(const std::filesystem::path& root);
  std::string read_sources_file(const std::filesystem::path& root);
  core::Config load_config(const std::filesystem::path& root);
  void load_sql_files(const std::filesystem::path& directory, const std::filesystem::path& root,
                      core::WalkedDirectories& walked);
  void add_python_scan(const std::filesystem::path& directory, const std::filesystem::path& root,
                       const core::Config& config);
  void run_python_scans();
  void refuse_link(const std::filesystem::path& link, const std::filesystem::path& target);

  WorkspaceRead read_;
  StartJob start_job_;
  unsigned helpers_ = 0;
  std::unordered_set<std::filesystem::path, PathHash> seen_roots_;
  std::unordered_set<std::filesystem::path, PathHash> seen_directories_;
  std::vector<std::filesystem::path> folders_;
  core::LinkBounds links_;
  // The links reported, by where each really is: several walks meet the same link.
  std::unordered_set<std::filesystem::path, PathHash> refused_links_;
  // A scan path whose Python models run at the end of the load, all under one limit of concurrent
  // runs: its context lists, and its models are placed after, what the first `steps_before` steps
  // register.
  struct PythonScanPath {
    std::filesystem::path directory;
    std::filesystem::path root;
    std::shared_ptr<const core::Config> config;
    std::size_t steps_before = 0;
  };
  std::vector<PythonScanPath> python_scans_;
};

// The editor's workspace folders read whole (a folder's path, or the error reported in its place):
// a folder that is the root of the file system is refused, the others loaded in order.
WorkspaceRead read_workspace(
    const std::vector<std::variant<std::filesystem::path, std::string>>& folders,
    StartJob start_job = {}, unsigned helpers = 0);

// What a registered load left beside the database.
struct LoadedWorkspace {
  LoadReport report;
  // The paths registered, in registration order; the project roots loaded, in order.
  KnownFiles known_files;
  std::vector<std::filesystem::path> project_roots;
  std::vector<std::filesystem::path> folders;
  // The sections of the multi-model files registered.
  FileSegments file_segments;
  PythonCaches python_caches;
  PythonOrigins python_origins;
  PathMap<std::vector<python::PythonModelError>> python_errors;
  core::LinkBounds links;
};

// Writes what a load read into `db`, in order (each scan path's Python models after the files
// known when it was read), then sets the `Workspace` input to what was registered. Reads no disk.
LoadedWorkspace register_load(db::Database& db, WorkspaceRead read);

}  // namespace quilm::analysis
