// Readers that take a project straight from the disk, for tests: the server reads a project's
// files once (read_project_files) and derives seeds and source files from what it read.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "core/file_io.hpp"
#include "core/scan_paths.hpp"
#include "core/seeds.hpp"
#include "core/sources.hpp"

namespace quilm::core::test_readers {

// Every seed below the scan paths, sorted by `parts`.
inline std::vector<SeedInfo> discover_seeds(const std::filesystem::path& root,
                                            const std::vector<std::string>& scan_paths) {
  return seeds_of_files(read_project_files(root, scan_paths));
}

// Every usable source YAML file below the scan paths, sorted by `parts`.
inline std::vector<SourceInfo> scan_source_yaml_files(const std::filesystem::path& root,
                                                      const std::vector<std::string>& scan_paths) {
  return source_yaml_files_of_files(read_project_files(root, scan_paths));
}

// One source YAML file; its `parts` is the single stem.
inline Result<SourceInfo, SourceYamlError> parse_source_yaml(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return SourceYamlError{SourceYamlError::Io{path, bytes.error().message}};
  return parse_source_yaml_text(path, std::move(bytes).value());
}

}  // namespace quilm::core::test_readers
