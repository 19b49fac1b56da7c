#include "analysis/workspace_load.hpp"

#include "core/config.hpp"
#include "core/dir_walk.hpp"
#include "core/file_io.hpp"
#include "core/metadata.hpp"
#include "core/project_discovery.hpp"
#include "core/scan_paths.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <variant>

namespace quilm::analysis {

namespace fs = std::filesystem;

namespace {

std::string error_text(const std::error_code& error) {
  return core::os_error(error.value()).message;
}

// Equal for paths that name the same place however they were spelt ("a/./b", "a/b/").
fs::path place_key(const fs::path& path) {
  fs::path normal = path.lexically_normal();
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

// Whether a file name has the extension `.sql` (as a path's extension reads: `.sql` alone is a
// hidden file's name, without one).
bool is_sql_name(std::string_view name) { return name.size() > 4 && name.ends_with(".sql"); }

// A helper job reads this many files at least, or is not worth starting.
constexpr std::size_t kFilesPerHelper = 16;

}  // namespace

namespace load_reading {

// A SQL file as read from disk, with its metadata block, or why it could not be read. The block
// and the failure are held apart, and only when there is one: a slot per file of a large scan
// path is written by the helpers and kept until the registration takes it, so it is kept small.
struct ReadSqlFile {
  std::string text;
  std::unique_ptr<const core::MetadataBlock> metadata;  // none without a block
  std::unique_ptr<const core::IoError> failure;         // none once read
};

ReadSqlFile sql_file_read(Result<std::string, core::IoError> text) {
  if (!text) {
    return ReadSqlFile{{}, {}, std::make_unique<const core::IoError>(std::move(text).error())};
  }
  core::MetadataBlock metadata = core::parse_model_metadata(text.value());
  std::unique_ptr<const core::MetadataBlock> block;
  if (!std::holds_alternative<core::MetadataBlock::None>(metadata.value))
    block = std::make_unique<const core::MetadataBlock>(std::move(metadata));
  return ReadSqlFile{std::move(text).value(), std::move(block), nullptr};
}

// The files of a scan path as the walk found them: each path's text once, with the directory it
// lies in, so a reader opens and judges each directory once rather than once per file.
struct SqlFileList {
  std::vector<std::string> directories;
  struct File {
    std::string path;
    std::uint32_t directory = 0;
    std::uint32_t name_start = 0;  // where the file's name begins in `path`
    bool listed_regular = false;   // listed as a regular file, not through a link
  };
  std::vector<File> files;
};

// The directory a reader last opened, judged: files of one directory come one after the other.
struct OpenDirectory {
  std::optional<std::uint32_t> index;
  std::optional<core::JudgedDirectory> dir;  // none when it could not be opened
};

ReadSqlFile read_sql_file(const SqlFileList& list, std::size_t n, const core::LinkBounds& within,
                          OpenDirectory& open) {
  const SqlFileList::File& file = list.files[n];
  if (open.index != file.directory) {
    open.index = file.directory;
    auto dir = core::open_judged_directory(list.directories[file.directory], &within);
    open.dir = dir ? std::optional(std::move(dir).value()) : std::nullopt;
  }
  // A directory that could not be opened: the file's own read says why.
  if (!open.dir) return sql_file_read(core::read_file_utf8(file.path, &within));
  const std::string name = file.path.substr(file.name_start);
  auto bytes = file.listed_regular
                   ? core::read_listed_file_in(*open.dir, name, file.path, &within)
                   : core::read_file_in(*open.dir, name, file.path, &within);
  if (!bytes) return sql_file_read(std::move(bytes).error());
  return sql_file_read(core::utf8_text(std::move(bytes).value()));
}

// The files of a scan path, read by helper jobs beside the reader. Each file's slot goes from free
// to taken to read; the reader reads a free one itself and waits for a taken one. Jobs share this
// record, never the reader's frame, so one that starts late (or runs on after the reader stopped)
// finds nothing free and ends.
struct ScanPathFiles {
  enum Slot : std::uint8_t { kFree, kTaken, kRead };

  ScanPathFiles(SqlFileList files, core::LinkBounds bounds)
      : within(std::move(bounds)),
        list(std::move(files)),
        count(list.files.size()),
        read(count),
        slots(std::make_unique<std::atomic<std::uint8_t>[]>(count)) {}

  std::size_t size() const { return count; }
  bool take(std::size_t n) {
    std::uint8_t free = kFree;
    return slots[n].compare_exchange_strong(free, kTaken);
  }
  void read_taken(std::size_t n, OpenDirectory& open) {
    read[n] = read_sql_file(list, n, within, open);
    slots[n].store(kRead, std::memory_order_release);
    slots[n].notify_all();
  }

  // A helper job: reads the files nobody took yet, in order.
  void help() {
    OpenDirectory open;
    for (std::size_t n = next.fetch_add(1); n < size(); n = next.fetch_add(1)) {
      if (!take(n)) continue;
      try {
        read_taken(n, open);
      } catch (...) {
        // Handed back: the reader reads it again and meets the error itself.
        slots[n].store(kFree);
        slots[n].notify_all();
      }
    }
  }

  // File n, once read (the reader's own reads go through `open`).
  ReadSqlFile& at(std::size_t n, OpenDirectory& open) {
    for (;;) {
      if (take(n)) read_taken(n, open);
      const std::uint8_t slot = slots[n].load(std::memory_order_acquire);
      if (slot == kRead) return read[n];
      if (slot == kTaken) slots[n].wait(kTaken, std::memory_order_acquire);
    }
  }

  // Where the files may really lie (without a report: the reader tells what was refused).
  const core::LinkBounds within;
  // The files' paths as text: the registration takes a file's path and text once every file is
  // read (no job looks at them again).
  SqlFileList list;
  const std::size_t count;
  std::vector<ReadSqlFile> read;
  std::unique_ptr<std::atomic<std::uint8_t>[]> slots;
  std::atomic<std::size_t> next{0};
};

}  // namespace load_reading

bool is_file_system_root(const fs::path& folder) {
  std::error_code error;
  const fs::path real = fs::canonical(folder, error);
  return !error && real == real.root_path();
}

std::string root_folder_refusal(const fs::path& folder) {
  return "Workspace folder " + folder.string() +
         " is the root of the file system; it is not searched for projects (open the folder of a "
         "project, or one above it, instead)";
}

void WorkspaceLoad::set_folders(std::vector<fs::path> folders) {
  folders_ = std::move(folders);
  links_ = core::link_bounds(
      folders_, [this](const fs::path& link, const fs::path& target) { refuse_link(link, target); });
}

void WorkspaceLoad::refuse_link(const fs::path& link, const fs::path& target) {
  std::error_code error;
  const fs::path place = fs::weakly_canonical(link.parent_path(), error) / link.filename();
  if (!refused_links_.insert(error ? link : place).second) return;
  read_.report.skipped_links.push_back("Link " + link.string() + " leads to " + target.string() +
                                       ", outside every workspace folder; it is not followed");
}

void WorkspaceLoad::load_folder(const fs::path& folder) {
  if (std::find(folders_.begin(), folders_.end(), folder) == folders_.end()) {
    std::vector<fs::path> folders = folders_;
    folders.push_back(folder);
    set_folders(std::move(folders));
  }
  read_.folders.push_back(folder);
  for (const fs::path& root : core::find_project_roots(folder, links_)) {
    if (!seen_roots_.insert(place_key(root)).second) continue;
    load_project(root);
  }
}

WorkspaceRead WorkspaceLoad::finish() && {
  run_python_scans();
  read_.links = core::LinkBounds{links_.folders, nullptr};
  return std::move(read_);
}

void WorkspaceLoad::load_project(const fs::path& root) {
  if (std::optional<std::string> conflict = core::find_config_file(root).conflict) {
    read_.report.errors.push_back(std::move(*conflict));
    return;
  }
  read_.project_roots.push_back(root);
  WorkspaceRead::Project project{root, read_sources_file(root), {}, {}};
  const core::Config config = load_config(root);
  // The project's seed and source files are read here, once: the queries only look at them.
  project.files = core::read_project_files(root, config.paths, links_);
  std::vector<std::string>& file_warnings = read_.report.file_warnings;
  project.unread_first = file_warnings.size();
  project.unread_count = project.files.unread.size();
  for (const core::FileIoError& unread : project.files.unread)
    file_warnings.push_back("Failed to read " + unread.path.string() + ": " + unread.message);
  project.config_text = core::read_config_text(root, links_);
  read_.steps.emplace_back(std::move(project));
  // Shared by the scan paths of the project, so a folder two of them reach is loaded once.
  core::WalkedDirectories walked;
  walked.links = &links_;
  for (const std::string& scan_path : config.paths) {
    if (core::scan_path_leaves_project(root, scan_path)) {
      // Files from elsewhere could never resolve here, and Python models there would run.
      const fs::path config_file = core::find_config_file(root).path.value_or(root);
      read_.report.warnings.push_back("Scan path '" + scan_path + "' of " + config_file.string() +
                                      " lies outside the project; it is ignored");
      continue;
    }
    const fs::path directory = root / scan_path;
    if (!seen_directories_.insert(place_key(directory)).second) continue;
    load_sql_files(directory, root, walked);
    add_python_scan(directory, root, config);
  }
}

std::string WorkspaceLoad::read_sources_file(const fs::path& root) {
  core::ProjectFile found = core::find_sources_file(root);
  if (found.conflict) {
    read_.report.warnings.push_back(std::move(*found.conflict));
    return {};
  }
  if (!found.path) return {};
  auto text = core::read_file_utf8(*found.path, &links_);
  if (!text) {
    if (!core::tell_if_outside(links_, *found.path, text.error())) {
      read_.report.warnings.push_back("Failed to read " + found.path->string() + ": " +
                                      text.error().message);
    }
    return {};
  }
  return std::move(text).value();
}

// A configuration that does not load is reported, and the defaults stand in for it; one linked out
// of the workspace is reported as a link not followed.
core::Config WorkspaceLoad::load_config(const fs::path& root) {
  Result<core::Config, core::LoadError> loaded = core::load_project_config(root, links_);
  if (loaded) return std::move(loaded).value();
  const core::IoError* unread = std::get_if<core::IoError>(&loaded.error().source);
  if (unread != nullptr && core::tell_if_outside(links_, loaded.error().path, *unread))
    return core::default_config();
  read_.report.errors.push_back(loaded.error().display());
  return core::default_config();
}

namespace {

// The walk of sql_files_below, each file with its directory numbered once (the files of one mostly
// come one after the other).
load_reading::SqlFileList sql_file_list_below(
    const fs::path& directory, core::WalkedDirectories& walked,
    const std::function<void(const core::WalkError&)>& failed) {
  load_reading::SqlFileList sql_files;
  std::unordered_map<std::string, std::uint32_t> directory_numbers;
  auto number_of = [&](std::string_view directory) {
    if (!sql_files.directories.empty() && sql_files.directories.back() == directory)
      return static_cast<std::uint32_t>(sql_files.directories.size() - 1);
    auto [known, added] = directory_numbers.try_emplace(
        std::string(directory), static_cast<std::uint32_t>(sql_files.directories.size()));
    if (added) sql_files.directories.emplace_back(directory);
    return known->second;
  };
  auto visit = [&](const core::WalkEntry& entry) {
    if (entry.names.empty()) return true;
    if (entry.is_directory) {
      return !core::is_skipped_directory(entry.names.back()) && !core::is_project_root(entry.path);
    }
    if (!is_sql_name(entry.names.back().native())) return false;
    const std::string& path = entry.path.native();
    const std::size_t name_start = path.size() - entry.names.back().native().size();
    // The directory as the walk spelt it, without the separator before the name.
    const std::string_view directory =
        name_start == 1 ? std::string_view("/") : std::string_view(path).substr(0, name_start - 1);
    sql_files.files.push_back(load_reading::SqlFileList::File{
        path, number_of(directory), static_cast<std::uint32_t>(name_start),
        entry.is_file && !entry.is_link});
    return false;
  };
  core::walk_tree(directory, visit, failed, walked, is_sql_name);
  return sql_files;
}

}  // namespace

std::vector<std::string> sql_files_below(const fs::path& directory,
                                         core::WalkedDirectories& walked,
                                         const std::function<void(const core::WalkError&)>& failed) {
  load_reading::SqlFileList list = sql_file_list_below(directory, walked, failed);
  std::vector<std::string> paths;
  paths.reserve(list.files.size());
  for (load_reading::SqlFileList::File& file : list.files) paths.push_back(std::move(file.path));
  return paths;
}

// The `.sql` files below the directory (sql_files_below), read in walk order. An entry named `.sql`
// that is no readable file is reported with the read's error.
void WorkspaceLoad::load_sql_files(const fs::path& directory, const fs::path& root,
                                   core::WalkedDirectories& walked) {
  LoadReport& report = read_.report;
  std::error_code error;
  fs::directory_iterator probe(directory, error);
  if (error) {
    if (error != std::errc::no_such_file_or_directory) {
      report.errors.push_back("Failed to read " + directory.string() + ": " + error_text(error));
    }
    return;
  }
  auto failed = [&](const core::WalkError& failure) {
    report.file_warnings.push_back(
        failure.kind == core::WalkError::Kind::Entry
            ? "Failed to read directory entry in " + failure.directory.string() + ": " +
                  error_text(failure.error)
            : "Failed to read " + failure.directory.string() + ": " + error_text(failure.error));
  };
  load_reading::SqlFileList sql_files = sql_file_list_below(directory, walked, failed);
  // Reading and the metadata blocks touch nothing shared, so helpers do them beside the reader,
  // which takes them in walk order.
  const auto ahead = std::make_shared<load_reading::ScanPathFiles>(
      std::move(sql_files), core::LinkBounds{links_.folders, nullptr});
  const std::size_t files = ahead->size();
  for (std::size_t job = 0; job < std::min<std::size_t>(helpers_, files / kFilesPerHelper); ++job)
    start_job_([ahead] { ahead->help(); });
  // Whatever ends the reading, the jobs stop taking files.
  struct StopJobs {
    load_reading::ScanPathFiles& ahead;
    ~StopJobs() { ahead.next.store(ahead.size()); }
  } stop_jobs{*ahead};
  load_reading::OpenDirectory open;
  for (std::size_t n = 0; n < files; ++n) {
    const load_reading::ReadSqlFile& file = ahead->at(n, open);
    if (!file.failure) continue;
    const std::string& path = ahead->list.files[n].path;
    if (!core::tell_if_outside(links_, fs::path(path), *file.failure))
      report.file_warnings.push_back("Failed to read " + path + ": " + file.failure->message);
  }
  // Every file is read: the jobs look at the list and the texts no more.
  read_.steps.emplace_back(WorkspaceRead::ScanPath{root, ahead});
}

void WorkspaceLoad::add_python_scan(const fs::path& directory, const fs::path& root,
                                    const core::Config& config) {
  PythonCaches& caches = read_.python_caches;
  if (!caches.contains(root)) {
    std::optional<std::string> unread;
    caches.emplace(root, python::load_python_cache(root, &unread, &links_));
    if (unread) {
      read_.report.file_warnings.push_back(
          "Failed to read " + python::python_cache_file(root).string() + ": " + *unread);
    }
  }
  // The project's scan paths share one copy of its configuration.
  std::shared_ptr<const core::Config> shared =
      !python_scans_.empty() && python_scans_.back().root == root
          ? python_scans_.back().config
          : std::make_shared<const core::Config>(config);
  python_scans_.push_back(PythonScanPath{directory, root, std::move(shared), read_.steps.size()});
}

namespace {

// The paths the first `steps` steps register, in order, each once (as the known files list them).
KnownFiles registered_by(const WorkspaceRead& read, std::size_t steps) {
  KnownFiles known;
  const core::MetadataBlock no_block;
  for (std::size_t s = 0; s < steps; ++s) {
    const auto* scan = std::get_if<WorkspaceRead::ScanPath>(&read.steps[s]);
    if (scan == nullptr) continue;
    const load_reading::ScanPathFiles& files = *scan->files;
    for (std::size_t n = 0; n < files.size(); ++n) {
      const load_reading::ReadSqlFile& file = files.read[n];
      if (file.failure) continue;
      for (fs::path& path : registered_paths(fs::path(files.list.files[n].path), file.text,
                                             file.metadata ? *file.metadata : no_block))
        known.add(std::move(path));
    }
  }
  return known;
}

}  // namespace

void WorkspaceLoad::run_python_scans() {
  if (python_scans_.empty()) return;
  // A context lists the paths registered before its scan path: built only for a scan path with
  // model files, so that projects without Python cost no time that grows with the workspace.
  std::vector<python::PythonScan> scans;
  for (const PythonScanPath& scan : python_scans_) {
    scans.push_back(python::PythonScan{
        scan.directory, scan.root, &read_.python_caches.at(scan.root), [this, &scan] {
          return python::project_context_json(registered_by(read_, scan.steps_before).copies(),
                                              *scan.config);
        }});
  }
  std::vector<python::PythonModelsResult> results = python::run_python_model_scans(scans, links_);
  // The registered paths a model may not take, listed only once a run made models.
  std::optional<KnownFiles> registered;
  PathSet placed;
  for (std::size_t s = 0; s < results.size(); ++s) {
    python::PythonModelsResult& result = results[s];
    if (!result.models.empty() && !registered)
      registered = registered_by(read_, read_.steps.size());
    withhold_models_on_real_files(result, [&](const fs::path& path) {
      return registered->contains(path) && !placed.contains(path);
    });
    for (const python::PythonSqlModel& model : result.models)
      placed.insert(python::python_model_path(model));
    if (!result.models.empty()) {
      read_.python_models.push_back(WorkspaceRead::PythonModels{
          python_scans_[s].steps_before, python_scans_[s].root, std::move(result.models)});
    }
    for (python::PythonModelError& error : result.errors) {
      read_.report.file_warnings.push_back("Python model error in " + error.path.string() + ": " +
                                           error.message);
      read_.python_errors[error.path].push_back(std::move(error));
    }
  }
  python_scans_.clear();
}

WorkspaceRead read_workspace(const std::vector<std::variant<fs::path, std::string>>& folders,
                             StartJob start_job, unsigned helpers) {
  WorkspaceLoad load(std::move(start_job), helpers);
  std::vector<fs::path> given;
  for (const auto& folder : folders) {
    const auto* path = std::get_if<fs::path>(&folder);
    if (path != nullptr && !is_file_system_root(*path)) given.push_back(*path);
  }
  load.set_folders(std::move(given));
  for (const auto& folder : folders) {
    if (const auto* path = std::get_if<fs::path>(&folder)) {
      if (is_file_system_root(*path)) {
        load.refuse_folder(root_folder_refusal(*path));
        continue;
      }
      load.load_folder(*path);
    } else {
      load.refuse_folder(std::get<std::string>(folder));
    }
  }
  return std::move(load).finish();
}

LoadedWorkspace register_load(db::Database& db, WorkspaceRead read) {
  LoadedWorkspace loaded;
  LoadReport& report = read.report;
  // How many paths were known after each step: each scan path's Python models go after the files
  // known when it was read.
  std::vector<std::size_t> known_after{0};
  known_after.reserve(read.steps.size() + 1);
  // The lines of files a project the database knows already does not take, by their place.
  std::vector<std::pair<std::size_t, std::size_t>> untold;
  const core::MetadataBlock no_block;
  for (auto& step : read.steps) {
    if (auto* project = std::get_if<WorkspaceRead::Project>(&step)) {
      if (db.find_project(project->root)) {
        untold.emplace_back(project->unread_first, project->unread_count);
        project->files = {};
      }
      db.upsert_project(std::move(project->root), std::move(project->sources),
                        std::move(project->config_text), std::move(project->files));
    } else {
      auto& scan = std::get<WorkspaceRead::ScanPath>(step);
      load_reading::ScanPathFiles& files = *scan.files;
      for (std::size_t n = 0; n < files.size(); ++n) {
        load_reading::ReadSqlFile& file = files.read[n];
        if (file.failure) continue;
        for (KnownFiles::SharedPath& path : register_loaded_sql_file(
                 db, loaded.file_segments, fs::path(std::move(files.list.files[n].path)),
                 std::move(file.text), file.metadata ? *file.metadata : no_block, scan.root))
          loaded.known_files.add(std::move(path));
      }
      // What is left of the read goes before the next step's records are made.
      scan.files.reset();
    }
    known_after.push_back(loaded.known_files.size());
  }
  for (auto it = untold.rbegin(); it != untold.rend(); ++it) {
    const auto first = report.file_warnings.begin() + static_cast<std::ptrdiff_t>(it->first);
    report.file_warnings.erase(first, first + static_cast<std::ptrdiff_t>(it->second));
  }
  if (!read.python_models.empty()) {
    // Each scan path's models go after the files known when it was read.
    const KnownFiles known = std::move(loaded.known_files);
    const std::vector<KnownFiles::SharedPath>& paths = known.shared_paths();
    KnownFiles merged;
    std::size_t next = 0;
    SharedPath shared_file;
    for (WorkspaceRead::PythonModels& scan : read.python_models) {
      for (; next < known_after[scan.steps_before]; ++next) merged.add(paths[next]);
      for (python::PythonSqlModel& model : scan.models) {
        const fs::path path = python::python_model_path(model);
        db.upsert_source_file(path, std::move(model.sql), scan.root);
        merged.add(record_python_origin(db, loaded.python_origins, path, model, shared_file));
      }
    }
    for (; next < known.size(); ++next) merged.add(paths[next]);
    loaded.known_files = std::move(merged);
  }
  set_workspace_from(db, loaded.known_files, read.project_roots);
  loaded.report = std::move(read.report);
  loaded.project_roots = std::move(read.project_roots);
  loaded.folders = std::move(read.folders);
  loaded.python_caches = std::move(read.python_caches);
  loaded.python_errors = std::move(read.python_errors);
  loaded.links = std::move(read.links);
  return loaded;
}

}  // namespace quilm::analysis
