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
namespace {

namespace fs = std::filesystem;

std::string error_text(const std::error_code& error) {
  return core::os_error(error.value()).message;
}

// Equal for paths that name the same place however they were spelt ("a/./b", "a/b/").
fs::path place_key(const fs::path& path) {
  fs::path normal = path.lexically_normal();
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

// A SQL file as read from disk, with its metadata block, or why it could not be read. The block
// is held apart, and only when there is one: a slot per file of a large scan path is written by
// the helpers and swept by the registration, so it is kept small.
struct ReadSqlFile {
  std::string text;
  std::unique_ptr<const core::MetadataBlock> metadata;  // none without a block
  std::optional<core::IoError> failure;
};

ReadSqlFile sql_file_read(Result<std::string, core::IoError> text) {
  if (!text) return ReadSqlFile{{}, {}, std::move(text).error()};
  core::MetadataBlock metadata = core::parse_model_metadata(text.value());
  std::unique_ptr<const core::MetadataBlock> block;
  if (!std::holds_alternative<core::MetadataBlock::None>(metadata.value))
    block = std::make_unique<const core::MetadataBlock>(std::move(metadata));
  return ReadSqlFile{std::move(text).value(), std::move(block), std::nullopt};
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

// Whether a file name has the extension `.sql` (as a path's extension reads: `.sql` alone is a
// hidden file's name, without one).
bool is_sql_name(std::string_view name) { return name.size() > 4 && name.ends_with(".sql"); }

// A helper job reads this many files at least, or is not worth starting.
constexpr std::size_t kFilesPerHelper = 16;

// The files of a scan path, read by helper jobs ahead of the registration. Each file's slot goes
// from free to taken to read; the registration reads a free one itself and waits for a taken one.
// Jobs share this record, never the registration's frame, so one that starts late (or runs on
// after the registration stopped) finds nothing free and ends.
struct ReadAhead {
  enum Slot : std::uint8_t { kFree, kTaken, kRead };

  ReadAhead(SqlFileList files, core::LinkBounds bounds)
      : within(std::move(bounds)),
        list(std::move(files)),
        read(list.files.size()),
        slots(std::make_unique<std::atomic<std::uint8_t>[]>(list.files.size())) {}

  std::size_t size() const { return list.files.size(); }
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
        // Handed back: the registration reads it again and meets the error itself.
        slots[n].store(kFree);
        slots[n].notify_all();
      }
    }
  }

  // File n, once read (the registration's own reads go through `open`).
  ReadSqlFile& at(std::size_t n, OpenDirectory& open) {
    for (;;) {
      if (take(n)) read_taken(n, open);
      const std::uint8_t slot = slots[n].load(std::memory_order_acquire);
      if (slot == kRead) return read[n];
      if (slot == kTaken) slots[n].wait(kTaken, std::memory_order_acquire);
    }
  }

  // Where the files may really lie (without a report: the registration tells what was refused).
  const core::LinkBounds within;
  // The files' paths as text: the registration builds each path object once, taking the text of a
  // file once it is read (no job looks at it again).
  SqlFileList list;
  std::vector<ReadSqlFile> read;
  std::unique_ptr<std::atomic<std::uint8_t>[]> slots;
  std::atomic<std::size_t> next{0};
};

}  // namespace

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
  report.skipped_links.push_back("Link " + link.string() + " leads to " + target.string() +
                            ", outside every workspace folder; it is not followed");
}

void WorkspaceLoad::load_folder(const fs::path& folder) {
  if (std::find(folders_.begin(), folders_.end(), folder) == folders_.end()) {
    std::vector<fs::path> folders = folders_;
    folders.push_back(folder);
    set_folders(std::move(folders));
  }
  for (const fs::path& root : core::find_project_roots(folder, links_)) {
    if (!seen_roots_.insert(place_key(root)).second) continue;
    load_project(root);
  }
}

void WorkspaceLoad::finish() {
  run_python_scans();
  set_workspace_from(db_, known_files, project_roots);
}

void WorkspaceLoad::load_project(const fs::path& root) {
  if (std::optional<std::string> conflict = core::find_config_file(root).conflict) {
    report.errors.push_back(std::move(*conflict));
    return;
  }
  project_roots.push_back(root);
  std::string sources = read_sources_file(root);
  const core::Config config = load_config(root);
  // The project's seed and source files are read here, once: the queries only look at them.
  core::ProjectFiles files;
  if (!db_.find_project(root)) files = core::read_project_files(root, config.paths, links_);
  for (const core::FileIoError& unread : files.unread)
    report.file_warnings.push_back("Failed to read " + unread.path.string() + ": " + unread.message);
  db_.upsert_project(root, std::move(sources), core::read_config_text(root, links_),
                     std::move(files));
  // Shared by the scan paths of the project, so a folder two of them reach is loaded once.
  core::WalkedDirectories walked;
  walked.links = &links_;
  for (const std::string& scan_path : config.paths) {
    if (core::scan_path_leaves_project(root, scan_path)) {
      // Files from elsewhere could never resolve here, and Python models there would run.
      const fs::path config_file = core::find_config_file(root).path.value_or(root);
      report.warnings.push_back("Scan path '" + scan_path + "' of " + config_file.string() +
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
    report.warnings.push_back(std::move(*found.conflict));
    return {};
  }
  if (!found.path) return {};
  auto text = core::read_file_utf8(*found.path, &links_);
  if (!text) {
    if (!core::tell_if_outside(links_, *found.path, text.error())) {
      report.warnings.push_back("Failed to read " + found.path->string() + ": " +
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
  report.errors.push_back(loaded.error().display());
  return core::default_config();
}

namespace {

// The walk of sql_files_below, each file with its directory numbered once (the files of one mostly
// come one after the other).
SqlFileList sql_file_list_below(const fs::path& directory, core::WalkedDirectories& walked,
                                const std::function<void(const core::WalkError&)>& failed) {
  SqlFileList sql_files;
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
    sql_files.files.push_back(SqlFileList::File{path, number_of(directory),
                                                static_cast<std::uint32_t>(name_start),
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
  SqlFileList list = sql_file_list_below(directory, walked, failed);
  std::vector<std::string> paths;
  paths.reserve(list.files.size());
  for (SqlFileList::File& file : list.files) paths.push_back(std::move(file.path));
  return paths;
}

// The `.sql` files below the directory (sql_files_below), registered in walk order. An entry named
// `.sql` that is no readable file is reported with the read's error.
void WorkspaceLoad::load_sql_files(const fs::path& directory, const fs::path& root,
                                   core::WalkedDirectories& walked) {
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
  SqlFileList sql_files = sql_file_list_below(directory, walked, failed);
  // Reading and the metadata blocks touch nothing shared, so helpers do them ahead; registering
  // writes the database, in walk order.
  const auto ahead = std::make_shared<ReadAhead>(std::move(sql_files), link_rule());
  const std::size_t files = ahead->size();
  for (std::size_t job = 0; job < std::min<std::size_t>(helpers_, files / kFilesPerHelper); ++job)
    start_job_([ahead] { ahead->help(); });
  // Whatever ends the registration, the jobs stop taking files.
  struct StopJobs {
    ReadAhead& ahead;
    ~StopJobs() { ahead.next.store(ahead.size()); }
  } stop_jobs{*ahead};
  const core::MetadataBlock no_block;
  OpenDirectory open;
  for (std::size_t n = 0; n < files; ++n) {
    ReadSqlFile& file = ahead->at(n, open);
    std::string& path = ahead->list.files[n].path;
    if (file.failure) {
      if (!core::tell_if_outside(links_, fs::path(path), *file.failure))
        report.file_warnings.push_back("Failed to read " + path + ": " + file.failure->message);
      continue;
    }
    add_known(register_sql_file(db_, file_segments, fs::path(std::move(path)), std::move(file.text),
                                file.metadata ? *file.metadata : no_block, root)
                  .registered);
  }
}

void WorkspaceLoad::add_python_scan(const fs::path& directory, const fs::path& root,
                                    const core::Config& config) {
  if (!python_caches.contains(root)) {
    std::optional<std::string> unread;
    python_caches.emplace(root, python::load_python_cache(root, &unread, &links_));
    if (unread) {
      report.file_warnings.push_back("Failed to read " +
                                     python::python_cache_file(root).string() + ": " + *unread);
    }
  }
  // The project's scan paths share one copy of its configuration.
  std::shared_ptr<const core::Config> shared =
      !python_scans_.empty() && python_scans_.back().root == root
          ? python_scans_.back().config
          : std::make_shared<const core::Config>(config);
  python_scans_.push_back(PythonScanPath{directory, root, std::move(shared), known_files.size()});
}

void WorkspaceLoad::run_python_scans() {
  if (python_scans_.empty()) return;
  // A context lists the files known when its scan path was loaded: built only for a scan path
  // with model files, so that projects without Python cost no time that grows with the workspace.
  std::vector<python::PythonScan> scans;
  for (const PythonScanPath& scan : python_scans_) {
    scans.push_back(python::PythonScan{
        scan.directory, scan.root, &python_caches.at(scan.root), [this, &scan] {
          const auto known = known_files.paths();
          const std::vector<fs::path> before(known.begin(), known.begin() + scan.known_before);
          return python::project_context_json(before, *scan.config);
        }});
  }
  std::vector<python::PythonModelsResult> results = python::run_python_model_scans(scans, links_);
  // Each scan path's models go after the files known when it was loaded.
  std::vector<std::vector<fs::path>> placed(python_scans_.size());
  for (std::size_t s = 0; s < results.size(); ++s) {
    python::PythonModelsResult& result = results[s];
    withhold_models_on_real_files(result, [&](const fs::path& path) {
      return known_files.contains(path) && !python_origins.contains(path);
    });
    for (python::PythonSqlModel& model : result.models) {
      fs::path path = python::python_model_path(model);
      db_.upsert_source_file(path, std::move(model.sql), python_scans_[s].root);
      python_origins[path] = PythonModelOrigin{model.python_file, model.decorator_line};
      placed[s].push_back(std::move(path));
    }
    for (python::PythonModelError& error : result.errors) {
      report.file_warnings.push_back("Python model error in " + error.path.string() + ": " +
                                     error.message);
      python_errors[error.path].push_back(std::move(error));
    }
  }
  // Without a model placed the list stands as it is: not copied and indexed again path by path.
  if (std::all_of(placed.begin(), placed.end(), [](const auto& paths) { return paths.empty(); })) {
    python_scans_.clear();
    return;
  }
  const KnownFiles known = std::move(known_files);
  const std::vector<KnownFiles::SharedPath>& paths = known.shared_paths();
  KnownFiles merged;
  std::size_t next = 0;
  for (std::size_t s = 0; s < python_scans_.size(); ++s) {
    for (; next < python_scans_[s].known_before; ++next) merged.add(paths[next]);
    for (const fs::path& path : placed[s]) merged.add(db_, path);
  }
  for (; next < known.size(); ++next) merged.add(paths[next]);
  known_files = std::move(merged);
  python_scans_.clear();
}

void WorkspaceLoad::add_known(std::vector<fs::path> paths) {
  for (const fs::path& path : paths) known_files.add(db_, path);
}

}  // namespace quilm::analysis
