// Registering a project by reading it from the disk, as the server's loader does: for tests,
// benches and fuzz targets, which hold no loader. The database itself never reads the disk.
#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include "core/config.hpp"
#include "core/scan_paths.hpp"
#include "db/database.hpp"

namespace quilm::db::test_support {

// Adds the project at `root`, or sets its `sources_yaml`, with `root/quilm.yml` (or quilm.yaml)
// read on every call (missing or unreadable: the empty text) and its seed and source files read
// from below its scan paths (kept only when the project is new).
inline ProjectInput upsert_project_from_disk(Database& db, std::filesystem::path root,
                                             std::string sources_yaml) {
  std::string quilm_yml = core::read_config_text(root);
  core::ProjectFiles files;
  if (!db.find_project(root))
    files = core::read_project_files(root, core::project_scan_paths_on_disk(root));
  return db.upsert_project(std::move(root), std::move(sources_yaml), std::move(quilm_yml),
                           std::move(files));
}

}  // namespace quilm::db::test_support
