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
};

// Every regular file (links followed) at or below `root / scan_path`, in walk order; nothing
// when the scan directory does not exist.
std::vector<ScannedFile> scan_files(const std::filesystem::path& root,
                                    const std::string& scan_path);

}  // namespace quilm::core
