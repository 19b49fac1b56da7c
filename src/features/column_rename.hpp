// The rename of a column: its references in the current file and the select item that names it
// there, the select item that defines it upstream, its references in the models that read the
// current model (directly or through `*` items, at most 10 models deep) and its `- name:` line in
// the project's sources YAML. Only what resolves to that column is edited.
#pragma once

#include "db/database.hpp"
#include "features/edits.hpp"
#include "parser/ast.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quilm::features {

struct ColumnRenameRequest {
  std::filesystem::path path;  // the registered path of the current file
  parser::ColumnRef column;
  std::size_t offset = 0;  // the cursor's byte offset in the current file's text
  std::string new_name;
};

// None when nothing resolves to the column.
std::optional<WorkspaceEdit> column_rename(const db::Database& snapshot,
                                           const ColumnRenameRequest& request,
                                           const VirtualPaths& virtuals);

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
