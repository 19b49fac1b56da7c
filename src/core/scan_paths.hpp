// The files below one scan path of a project (the walk that seeds and source YAML files share):
// links followed, link cycles cut, unreadable entries passed over.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/dir_walk.hpp"

namespace quilm::core {

struct ScannedFile {
  WalkEntry entry;
  std::vector<std::string> directories;  // below the scan directory, as text (U+FFFD for bad bytes)
  bool operator==(const ScannedFile&) const = default;
};

// The files of each scan path, one list per scan path in their order.
using ScannedPaths = std::vector<std::vector<ScannedFile>>;

// Every regular file (links followed) at or below `root / scan_path`, in walk order; nothing
// when the scan directory does not exist.
std::vector<ScannedFile> scan_files(const std::filesystem::path& root,
                                    const std::string& scan_path);

// The files seeds and source YAML files are read from (`.csv`, `.yml`, `.yaml`) below each scan
// path: one walk serves both.
ScannedPaths scan_seed_and_source_files(const std::filesystem::path& root,
                                        const std::vector<std::string>& scan_paths);

}  // namespace quilm::core
