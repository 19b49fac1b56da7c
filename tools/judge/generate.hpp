// A project shaped like real analytics projects, for the judge: sources with and without declared
// columns, staging models over them, intermediate models joining the staging ones, marts over
// those, import CTEs and `select * from final`, booleans, scalar, EXISTS, IN and correlated
// subqueries, joins, windows, a multi-model file of sections, models a parse error cut with
// their readers, qualifiers naming no relation (in the query and in its subqueries) and two models
// reading each other through a table function's body. The same `models` and `seed` give the same
// files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace quilm::judge {

// Writes the project below `root` (created); about `models` models.
void generate_project(const std::filesystem::path& root, std::size_t models, std::uint32_t seed);

}  // namespace quilm::judge
