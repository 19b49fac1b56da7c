// The rename of a column: its references in the current file and the select item that names it
// there (and in a CTE it is read from), the select item that defines it upstream, its references in
// the models that read the current model (directly or through models passing it on by `*` or by
// name, at most 10 models deep) and its `- name:` line in the project's sources YAML. Models are
// the files their paths resolve to; only what resolves to that column is edited.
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

// Nothing when nothing resolves to the column; a refusal when an edit would have to go into the
// SQL a Python file makes (no file holds it).
using ColumnRenameOutcome = std::variant<std::monostate, WorkspaceEdit, RenameRefusal>;
ColumnRenameOutcome column_rename(const db::Database& snapshot, const ColumnRenameRequest& request,
                                  const VirtualPaths& virtuals);

// The refusal of a rename of `what` ("model 'orders'") that would edit the registered path of a
// Python model's SQL.
std::optional<RenameRefusal> python_made_refusal(const VirtualPaths& virtuals,
                                                 const std::filesystem::path& registered,
                                                 const std::string& what);

// The line of a sources YAML text that reads `- name: {old}` under the `columns:` of table `table`
// of source `source`, and that line with the name replaced.
struct YamlNameLine {
  std::string line;
  std::uint32_t number = 0;
  std::string replacement;
  friend bool operator==(const YamlNameLine&, const YamlNameLine&) = default;
};
std::optional<YamlNameLine> rename_yaml_name_line(std::string_view text, std::string_view source,
                                                  std::string_view table, std::string_view old_name,
                                                  std::string_view new_name);

}  // namespace quilm::features
