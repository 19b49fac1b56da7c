// The tests' load of workspace folders: read, then registered in a database, as the host does it.
#pragma once

#include "analysis/workspace_load.hpp"

#include <filesystem>
#include <utility>
#include <vector>

namespace quilm::analysis {

inline LoadedWorkspace load_folders(db::Database& db,
                                    const std::vector<std::filesystem::path>& folders) {
  WorkspaceLoad reading;
  for (const std::filesystem::path& folder : folders) reading.load_folder(folder);
  return register_load(db, std::move(reading).finish());
}

}  // namespace quilm::analysis
