// Find references: the places that mention the symbol at the cursor. A CTE or table name is
// searched in its own file's tree; a dotted path in every file of the workspace (every path that
// names the same model, as a model rename edits them; for sources, seeds and paths that name
// nothing, every path with exactly the same segments); anything else has none.
#pragma once

#include "db/database.hpp"
#include "features/request_frame.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace quilm::features {

// The references of the symbol at byte `offset` of the file registered at
// `path`: in the file's order for a name, in workspace order for a path; empty when there are
// none. Locations name registered paths (a section's or a Python model's virtual path included).
std::vector<Location> references(const db::Database& db, const std::filesystem::path& path,
                                 std::size_t offset);

// Every path reference of the workspace that names what `segments` (after `quilm`), written in
// `from`, name (model_references), in the order of the workspace's files and of each file's
// references.
std::vector<Location> path_references(const db::Database& db, db::SourceFile from,
                                      const std::vector<std::string>& segments);

}  // namespace quilm::features
