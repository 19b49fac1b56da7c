// Go-to-definition: where the symbol at the cursor is defined. A dotted path leads to the file it
// resolves to (at its start), a table name to the CTE of that name, a qualifier to its CTE or FROM
// table reference, and a column to the select items that define it: in the query's CTEs and in the
// models the query reads, following `*` items upstream within a depth budget. Models are the files
// their whole paths resolve to, as the checks find them. The column-origin search is shared with
// the column rename.
#pragma once

#include "db/database.hpp"
#include "features/request_frame.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quilm::features {

// How many models a column-origin search follows through `*` items.
inline constexpr std::uint32_t kColumnOriginBudget = 10;

// The definitions of the symbol at byte `offset` of the file registered at
// `path`, in the order found; empty when there is none. Locations name registered paths (a
// section's or a Python model's virtual path included); a file's location is its start.
std::vector<Location> definition(const db::Database& db, const std::filesystem::path& path,
                                 std::size_t offset);

// The model file that the path of each FROM table reference (joins included) of the main
// statement of the file at `path` resolves to, in order; paths naming no model are left out.
std::vector<std::filesystem::path> from_path_refs(const db::Database& db,
                                                  const std::filesystem::path& path);

// The select items that define `column` in the file at `path`: in the CTEs the qualifier names (or
// every CTE without one), then in the models the query reads (the qualified one alone). `read`,
// when given, is the FROM item the qualifier names in the reference's own query (a subquery's
// alias shadows the same alias outside); else the main statement's item is looked up first.
std::vector<Location> column_definition(const db::Database& db, const std::filesystem::path& path,
                                        const std::optional<std::string>& qualifier,
                                        const std::string& column,
                                        const std::optional<parser::TableRef>& read = std::nullopt);

// Appends where the model at `model_path` defines `column`, or else a model one of its `*` items
// expands does, at most `budget` models deep; true when it appended one. `schema_column_origin`
// gives the whole select item, `select_column_origin` the alias or column name that names it.
bool schema_column_origin(const db::Database& db, const std::filesystem::path& model_path,
                          const std::string& column, std::uint32_t budget,
                          std::vector<Location>& found);
bool select_column_origin(const db::Database& db, const std::filesystem::path& model_path,
                          const std::string& column, std::uint32_t budget,
                          std::vector<Location>& found);

}  // namespace quilm::features
