// The rename of a column, started at a reference or at the alias that names it: the item that
// defines it (followed from model to model, through CTEs, derived tables and `*`, to an alias it
// renames, or to a reference of a table that keeps its names, which gets an alias), then every
// reference that reads that definition, in every file, through the models, CTEs and derived tables
// that pass it on by name or by `*`. A source table's column keeps its name (the real table's):
// the select item that reads it gets an alias, and a reference no alias can name is refused.
// Models are the files their paths resolve to; only what resolves to that column is edited, and a
// rename no edit can finish is refused.
#pragma once

#include "db/database.hpp"
#include "features/edits.hpp"
#include "parser/ast.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quilm::features {

struct ColumnRenameRequest {
  std::filesystem::path path;  // the registered path of the current file
  parser::ColumnRef column;
  std::size_t offset = 0;  // the cursor's byte offset in the current file's text
  std::string new_name;
};

// A rename that must not happen, and why (answered as an error).
struct RenameRefusal {
  std::string message;
};

// Nothing when the cursor is on no reference of the column; a refusal when the reference reads no
// one table, or a table function's result, or a source's column where no alias can name it, when
// the column comes through `*` from a table that keeps its names, or when an edit would have to go
// into the SQL a Python file makes (no file holds it).
using ColumnRenameOutcome = std::variant<std::monostate, WorkspaceEdit, RenameRefusal>;
ColumnRenameOutcome column_rename(const db::Database& snapshot, const ColumnRenameRequest& request,
                                  const VirtualPaths& virtuals);

// The refusal of a rename of `what` ("model 'orders'") that would edit the registered path of a
// Python model's SQL.
std::optional<RenameRefusal> python_made_refusal(const VirtualPaths& virtuals,
                                                 const std::filesystem::path& registered,
                                                 const std::string& what);

}  // namespace quilm::features
