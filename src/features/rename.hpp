// Prepare-rename and rename: a CTE or table name within its file, a model across the workspace
// (every `quilm.models.<name>` reference, and the model's file renamed), a column through the
// column rename. Functions of one snapshot; the server applies a model file's move to its state
// before it answers.
#pragma once

#include "db/database.hpp"
#include "features/column_rename.hpp"
#include "features/edits.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quilm::features {

// Where a rename request lies: the document, the registered path it works on (the document, or
// the section holding the cursor) and the cursor's byte offset in that path's text.
struct RenameTarget {
  std::filesystem::path document;
  std::filesystem::path path;
  std::size_t offset = 0;
};

struct PrepareRenameAnswer {
  parser::TextSpan span;  // over the target path's text
  std::string placeholder;
  friend bool operator==(const PrepareRenameAnswer&, const PrepareRenameAnswer&) = default;
};

std::optional<PrepareRenameAnswer> prepare_rename(const db::Database& snapshot,
                                                  const RenameTarget& target);

// Whether a new name may replace a name: a plain SQL identifier that is no keyword of the lexer
// (the edit would not parse).
bool is_valid_new_name(std::string_view name);

// The message of the error a new name that is not valid is answered with.
std::string invalid_identifier_message(const std::string& new_name);

// A model's file that moves: the server registers the old file's text under the new path.
struct ModelFileMove {
  std::filesystem::path old_path;
  std::filesystem::path new_path;
  friend bool operator==(const ModelFileMove&, const ModelFileMove&) = default;
};

struct RenameEdit {
  WorkspaceEdit edit;
  std::optional<ModelFileMove> move;
};

// Nothing to rename (null), the edit, or a refusal.
using RenameOutcome = std::variant<std::monostate, RenameEdit, RenameRefusal>;

// The caller has checked the new name with is_valid_new_name.
RenameOutcome rename(const db::Database& snapshot, const RenameTarget& target,
                     const std::string& new_name, const VirtualPaths& virtuals);

}  // namespace quilm::features
