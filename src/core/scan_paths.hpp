// The files below one scan path of a project (the walk that seeds and source YAML files share):
// links followed, link cycles cut, unreadable entries passed over.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/dir_walk.hpp"
#include "core/file_io.hpp"

namespace quilm::core {

struct ScannedFile {
  WalkEntry entry;
  std::vector<std::string> directories;  // below the scan directory, as text (U+FFFD for bad bytes)
  bool operator==(const ScannedFile&) const = default;
};

// The files of each scan path, one list per scan path in their order.
using ScannedPaths = std::vector<std::vector<ScannedFile>>;

// Whether a scan path names a folder that is not the project's: an absolute path, or one with
// `..` steps that, resolved as the system resolves them (a `..` after a link leaves from where the
// link leads), lead out of the root. Such a folder is neither loaded nor scanned. A path without
// `..` is the project's even through links, so a shared folder linked into a project loads (where
// the load's link bounds allow it).
bool scan_path_leaves_project(const std::filesystem::path& root, const std::string& scan_path);

// The files seeds and source YAML files are read from (`.csv`, `.yml`, `.yaml`) below each scan
// path: one walk serves both, only through the links `links` allow.
ScannedPaths scan_seed_and_source_files(const std::filesystem::path& root,
                                        const std::vector<std::string>& scan_paths,
                                        const LinkBounds& links);

// A project's seed and source files as the loader read them when it registered the project: the
// walk, and the bytes of each file seeds and sources are built from (the CSV files, their sidecars,
// the source YAML files). A file that is absent or could not be read has no bytes.
struct ProjectFiles {
  ScannedPaths scanned;
  std::map<std::filesystem::path, std::string> bytes;
  // The sidecar paths at which an entry exists, readable or not: those of the CSV files found,
  // then kept current by the edge when it sees one created or deleted. The seeds keep the bytes
  // read at registration; only the advice to pin a seed's schema follows this set.
  std::set<std::filesystem::path> sidecars;
  // The project's sources YAML file when one exists: where its edits go. Found at registration,
  // then kept current by the edge as the file is stored or seen deleted.
  std::optional<std::filesystem::path> sources_file;
  // The seed and YAML files (and sidecars) found but not read (too large, unreadable), for the
  // load to report.
  std::vector<FileIoError> unread;
  bool operator==(const ProjectFiles&) const = default;
};

// The files once one of them was written with `bytes`, or deleted (none), as a walk and a read of
// the project would find them now: a `.csv`, `.yml` or `.yaml` file below one of the scan paths
// joins or leaves that path's list, with its bytes; a CSV file's sidecar, wherever it lies, keeps
// its bytes. Which sidecars exist is left to whoever sees them (`sidecars`). No disk access.
ProjectFiles with_file_seen(ProjectFiles files, const std::filesystem::path& root,
                            const std::vector<std::string>& scan_paths,
                            const std::filesystem::path& path, std::optional<std::string> bytes);

// Walks the scan paths and reads those files: the one read of them per project, only through the
// links `links` allow.
ProjectFiles read_project_files(const std::filesystem::path& root,
                                const std::vector<std::string>& scan_paths,
                                const LinkBounds& links);
// The same through links that stay within the project (callers that know no workspace folders).
ProjectFiles read_project_files(const std::filesystem::path& root,
                                const std::vector<std::string>& scan_paths);

}  // namespace quilm::core
