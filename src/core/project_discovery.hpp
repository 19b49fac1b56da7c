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

namespace quilm::core {

// The roots found in and below `dir`, each root before the roots inside it.
std::vector<std::filesystem::path> find_project_roots(const std::filesystem::path& dir);
void collect_project_roots(const std::filesystem::path& dir,
                           std::vector<std::filesystem::path>& roots);

// The nearest ancestor directory of `path` (its parent first) holding a marker file.
std::optional<std::filesystem::path> enclosing_project_root(const std::filesystem::path& path);

// The root among `roots` that contains `path` component by component and has the most
// components; on a tie the later one.
std::optional<std::filesystem::path> owning_project_root(
    const std::filesystem::path& path, const std::vector<std::filesystem::path>& roots);

// Whether the last component is exactly `sources.yml` or `sources.yaml`.
bool is_sources_yaml_file(const std::filesystem::path& path);

// `{stem}.yml`, else `{stem}.yaml`, in `dir`, when exactly one exists; nothing when neither
// does; the text "Both {stem}.yml and {stem}.yaml exist in {dir}" when both do.
Result<std::optional<std::filesystem::path>, std::string> find_yml_or_yaml(
    const std::filesystem::path& dir, std::string_view stem);

// Whether the file system reports an entry at `path`, following links; errors count as no.
bool entry_exists(const std::filesystem::path& path);

}  // namespace quilm::core
