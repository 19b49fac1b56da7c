// Hover: a Markdown text about what the cursor is on. A dotted path that names a model gives the
// model's columns with their types and origins, the `*` items it leaves unexpanded and what it
// requires of its inputs; a source path the declared table (or that it is undefined); a seed path
// the seed's columns; a parameter of a quilm.define its declared type; a call of a user-defined
// function the type of the PASSING parameter under the cursor, or the declared return type.
#pragma once

#include "db/database.hpp"
#include "db/model_schema.hpp"
#include "checks/model_schemas.hpp"
#include "types/function_sig.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quilm::features {

// The text at byte `offset` of the file registered at `path`; none when
// nothing there has one, or no file is registered there.
std::optional<std::string> hover(const db::Database& db, const std::filesystem::path& path,
                                 std::size_t offset);

// ---- The texts ----

// The type of a typed column: its SQL text, with "?" when it is nullable.
std::string column_type_text(const typing::ExprType& type);

// The most columns a model's hover lists, and the most lines of what it requires of its inputs: a
// generated model may have millions, and a table of them all would be hundreds of megabytes that no
// editor shows. The rest are counted ("...and N more").
inline constexpr std::size_t kMaxHoverColumns = 1000;

// "**Model: name**", the table of columns, then the unexpanded `*` items and the inputs' columns.
std::string model_hover_text(const std::string& name, const checks::ResolvedSchema& schema,
                             const std::vector<checks::InputConstraint>& inputs);

// "-> {written return type}" for a signature whose parameters and result all have written types.
std::optional<std::string> signature_return_suffix(const types::FunctionSig& signature);

// The signature's first parameter of this name; null when it has none.
const types::FunctionParam* find_param_named(const types::FunctionSig& signature,
                                             std::string_view name);

}  // namespace quilm::features
