// Finding project roots (directories that hold `quilm.yml` or `quilm.yaml`) below workspace
// folders and above files, and telling which known root owns a path. Works on the file system
// only; never reads a file's content.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "core/dir_walk.hpp"

namespace quilm::core {

// The roots found in and below `dir`, each root before the roots inside it, only through the
// links `links` allow.
std::vector<std::filesystem::path> find_project_roots(const std::filesystem::path& dir,
                                                      const LinkBounds& links);
// The same through links that stay within `dir`.
std::vector<std::filesystem::path> find_project_roots(const std::filesystem::path& dir);

// Whether the directory holds `quilm.yml` or `quilm.yaml`.
bool is_project_root(const std::filesystem::path& dir);
// Directories no walk of a project looks into: `node_modules`, `target` and `.git`.
bool is_skipped_directory(const std::filesystem::path& name);

// The nearest ancestor directory of `path` (its parent first) holding a marker file.
std::optional<std::filesystem::path> enclosing_project_root(const std::filesystem::path& path);

// The components of a path as compared everywhere paths are matched "component by component":
// without empty ones (repeated or trailing separators) and without `.` after the first.
std::vector<std::string> path_components(const std::filesystem::path& path);

// The root among `roots` that contains `path` component by component and has the most
// components; on a tie the later one.
std::optional<std::filesystem::path> owning_project_root(
    const std::filesystem::path& path, const std::vector<std::filesystem::path>& roots);

// Whether the last component is exactly `sources.yml` or `sources.yaml`.
bool is_sources_yaml_file(const std::filesystem::path& path);

// A project file that may be spelt `.yml` or `.yaml`, as found in its project's root.
struct ProjectFile {
  // The one to read: `{stem}.yml` when it exists, else `{stem}.yaml`; none when neither exists.
  std::optional<std::filesystem::path> path;
  // "Both {stem}.yml and {stem}.yaml exist in {root}" when both do.
  std::optional<std::string> conflict;
  bool operator==(const ProjectFile&) const = default;
};

// The configuration file of the project at `root`: `quilm.yml` or `quilm.yaml`. The one lookup
// that loading, document synchronisation, the configuration reader and the database use.
ProjectFile find_config_file(const std::filesystem::path& root);
// The sources file of the project at `root`: `sources.yml` or `sources.yaml`.
ProjectFile find_sources_file(const std::filesystem::path& root);

// Whether the file system reports an entry at `path`, following links; errors count as no.
bool entry_exists(const std::filesystem::path& path);
// Whether anything is at `path` itself, a link that leads nowhere included: where a new file may
// not be created, since creating it would write wherever the link points.
bool entry_present(const std::filesystem::path& path);

}  // namespace quilm::core
