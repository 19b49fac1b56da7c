/*
 * Collects seed and source files (.csv, .yml, .yaml) under each scan path, one list per scan path
 * in the same order, and holds their bytes. read_project_files walks and reads once, adding each
 * CSV's sidecar. with_file_seen then patches that result for one file that appeared, changed or
 * vanished, without walking again.
 */
#include "core/scan_paths.hpp"

#include <algorithm>

#include "core/file_io.hpp"
#include "core/project_discovery.hpp"
#include "core/seeds.hpp"

namespace quilm::core {
namespace fs = std::filesystem;

// A rooted path leaves, and one without ".." stays without touching the file system. Otherwise
// both sides are resolved, and an error counts as leaving. "seeds/../data" stays, while
// "../shared" leaves.
bool scan_path_leaves_project(const fs::path& root, const std::string& scan_path) {
  const fs::path path(scan_path);
  if (path.has_root_path()) return true;
  bool climbs = false;
  for (const fs::path& part : path) climbs |= part == "..";
  if (!climbs) return false;
  std::error_code landed_error, root_error;
  const fs::path landed = fs::weakly_canonical(root / path, landed_error);
  const fs::path base = fs::weakly_canonical(root, root_error);
  return landed_error || root_error || !is_under(landed, base);
}

namespace {

template <class Wanted>
std::vector<ScannedFile> scan_wanted_files(const fs::path& root, const std::string& scan_path,
                                           const Wanted& wanted, const LinkBounds& links) {
  std::vector<ScannedFile> files;
  fs::path scan_dir = root / scan_path;
  if (scan_path_leaves_project(root, scan_path) || !entry_exists(scan_dir)) return files;
  WalkedDirectories walked;
  walked.links = &links;
  auto keep = [&](std::string_view name) { return wanted(fs::path(name)); };
  auto visit = [&](const WalkEntry& entry) {
    // Directories are descended into; each file returns false.
    if (entry.is_directory) return true;
    // Entries outside the scan directory are passed over rather than trusted.
    if (!entry.is_file || !wanted(entry.path) || !is_under(entry.path, scan_dir)) return false;
    ScannedFile file{entry, {}};
    // Every name but the last: {"x","a.csv"} gives {"x"}.
    for (std::size_t i = 0; i + 1 < entry.names.size(); ++i)
      file.directories.push_back(lossy_name(entry.names[i]));
    files.push_back(std::move(file));
    return false;
  };
  walk_tree(scan_dir, visit, nullptr, walked, keep);
  return files;
}

}  // namespace

ScannedPaths scan_seed_and_source_files(const fs::path& root,
                                        const std::vector<std::string>& scan_paths,
                                        const LinkBounds& links) {
  ScannedPaths scanned;
  for (const std::string& scan_path : scan_paths) {
    // Empty lists are kept, so index i matches scan_paths[i] as with_file_seen expects. Extensions
    // compare exactly, so ".CSV" is not matched.
    scanned.push_back(scan_wanted_files(root, scan_path, [](const fs::path& path) {
      const fs::path extension = path.extension();
      return extension == ".csv" || extension == ".yml" || extension == ".yaml";
    }, links));
  }
  return scanned;
}

namespace {

bool is_seed_or_source_file(const fs::path& path) {
  const fs::path extension = path.extension();
  return extension == ".csv" || extension == ".yml" || extension == ".yaml";
}

// Whether a scanned CSV file has `path` as its sidecar.
bool sidecar_of_scanned(const ScannedPaths& scanned, const fs::path& path) {
  // For example, "seeds/a.yml" checks whether "seeds/a.csv" was scanned.
  fs::path csv = path;
  csv.replace_extension("csv");
  for (const std::vector<ScannedFile>& files : scanned)
    for (const ScannedFile& file : files)
      if (file.entry.path == csv) return true;
  return false;
}

}  // namespace

ProjectFiles with_file_seen(ProjectFiles files, const fs::path& root,
                            const std::vector<std::string>& scan_paths, const fs::path& path,
                            std::optional<std::string> bytes) {
  if (!is_seed_or_source_file(path)) return files;
  for (std::size_t i = 0; i < scan_paths.size() && i < files.scanned.size(); ++i) {
    std::vector<ScannedFile>& list = files.scanned[i];
    const auto listed = std::find_if(list.begin(), list.end(), [&](const ScannedFile& file) {
      return file.entry.path == path;
    });
    const fs::path scan_dir = root / scan_paths[i];
    // Absent bytes mean the file is gone, so it leaves every list.
    if (!bytes) {
      if (listed != list.end()) list.erase(listed);
      continue;
    }
    // It joins each list, at most once, whose in-project scan directory strictly contains it.
    if (listed != list.end() || scan_path_leaves_project(root, scan_paths[i]) ||
        !is_under(path, scan_dir) || path == scan_dir)
      continue;
    ScannedFile file{WalkEntry{path, {}, false, true}, {}};
    // Names are relative to the scan directory: root/seeds/x/a.csv under "seeds" gives
    // {"x","a.csv"}.
    for (const fs::path& name : path.lexically_relative(scan_dir)) file.entry.names.push_back(name);
    for (std::size_t n = 0; n + 1 < file.entry.names.size(); ++n)
      file.directories.push_back(lossy_name(file.entry.names[n]));
    list.push_back(std::move(file));
  }
  // Lists are updated first, so a file just added keeps its bytes. Only a .yml beside a scanned
  // CSV counts as a sidecar.
  const bool sidecar = path.extension() == ".yml" && sidecar_of_scanned(files.scanned, path);
  bool listed = false;
  for (const std::vector<ScannedFile>& list : files.scanned)
    for (const ScannedFile& file : list) listed = listed || file.entry.path == path;
  // The bytes of a file no seed or source is built from are not kept.
  if (bytes && (listed || sidecar)) {
    files.bytes.insert_or_assign(path, std::move(*bytes));
  } else {
    files.bytes.erase(path);
  }
  return files;
}

ProjectFiles read_project_files(const fs::path& root, const std::vector<std::string>& scan_paths) {
  return read_project_files(root, scan_paths, link_bounds({root}, nullptr));
}

ProjectFiles read_project_files(const fs::path& root, const std::vector<std::string>& scan_paths,
                                const LinkBounds& links) {
  ProjectFiles files{scan_seed_and_source_files(root, scan_paths, links), {}, {}, {}, {}};
  auto read = [&](const fs::path& path) {
    // A file under two scan paths, or a sidecar reached again, is read once.
    if (files.bytes.contains(path)) return;
    auto bytes = read_file_bytes(path, &links);
    if (!bytes) {
      // A link out of the bounds is told as one, not as a file that failed.
      if (!tell_if_outside(links, path, bytes.error()))
        files.unread.push_back(FileIoError{path, bytes.error().message});
      return;
    }
    files.bytes.emplace(path, std::move(bytes).value());
  };
  for (const std::vector<ScannedFile>& scanned : files.scanned)
    for (const ScannedFile& file : scanned) {
      read(file.entry.path);
      if (file.entry.path.extension() != ".csv") continue;
      // A sidecar is read wherever it lies, as a seed finds it by name.
      const fs::path sidecar = sidecar_path_for(file.entry.path);
      // Existence follows links, and a sidecar is recorded even if reading it then fails.
      if (!entry_exists(sidecar)) continue;
      files.sidecars.insert(sidecar);
      read(sidecar);
    }
  // Only the path is kept; a conflict is dropped and no bytes are read.
  files.sources_file = find_sources_file(root).path;
  return files;
}

}  // namespace quilm::core
