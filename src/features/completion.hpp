// Completion: the items offered at the cursor, built for what the text before it completes
// (completion_context): the models of the workspace inside ref(, the declared source tables inside
// source(, the columns available to a select list, the columns of the model or source table a
// qualifier names, the current query's CTEs after FROM or JOIN, and the dotted paths of the
// project's model files after "quilm.", and inside the body of a PASSING clause what a
// SelectItems parameter may use: the columns of the CTE it names and, above Scalar, the aggregates.
#pragma once

#include "typing/type_context.hpp"
#include "core/sources_config.hpp"
#include "db/database.hpp"
#include "db/file_queries.hpp"
#include "db/model_schema.hpp"
#include "checks/model_schemas.hpp"
#include "parser/ast.hpp"
#include "types/function_sig.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quilm::features {

// The protocol's item kinds, by their numbers.
enum class CompletionKind : std::uint8_t {
  Function = 3,
  Field = 5,
  Module = 9,
  File = 17,
  Struct = 22,
};

struct CompletionItem {
  std::string label;
  CompletionKind kind = CompletionKind::Field;
  std::optional<std::string> detail;
  std::optional<std::string> documentation;  // plain text
  std::optional<std::string> insert_text;
  friend bool operator==(const CompletionItem&, const CompletionItem&) = default;
};

// What a completion request answers: the items in the order offered, each label once, at most
// kCompletionLimit of them; `incomplete` when more were left out, so the editor asks again as the
// user types on.
//
// Dotted names (a model's path after "quilm.", "source.table" inside source(): editors replace only
// the word after the last dot of what was typed, so each item's insert text is what completes the
// name from there, `replaced` is that word (up to the cursor) and the editor is sent each insert
// text as a text edit over it; items that do not continue what was typed up to its last dot are
// left out.
struct CompletionList {
  std::vector<CompletionItem> items;
  bool incomplete = false;
  std::optional<parser::TextSpan> replaced;
  friend bool operator==(const CompletionList&, const CompletionList&) = default;
};
inline constexpr std::size_t kCompletionLimit = 1000;

// The items at byte `offset` of the file registered at `path`; empty when
// there are none or no file is registered there.
CompletionList completion(const db::Database& db, const std::filesystem::path& path,
                          std::size_t offset);

// `items` with each label once (its first item) and at most `limit` of them.
CompletionList bounded_completion(std::vector<CompletionItem> items,
                                  std::size_t limit = kCompletionLimit);

// ---- Item builders, one per kind of context ----

// ref(: each model by name ("Model: {name}"), sorted by name.
std::vector<CompletionItem> model_completion_items(const db::ModelMap& models);
// source(: "source.table" for each declared table, in declaration order.
std::vector<CompletionItem> source_table_completion_items(const core::SourcesConfig& sources);
// A select list: the available columns (no "*"), typed as the model's typed schema types its last
// column of the name.
std::vector<CompletionItem> model_column_items(const db::Database& db, db::SourceFile file,
                                               db::Workspace workspace);
// `alias.` of a model: its columns, its stars expanded ("Column from {model}").
std::vector<CompletionItem> column_from_completion_items(const std::string& model,
                                                         const checks::ResolvedSchema& schema);
// `alias.` of a source table: its declared columns with their types.
std::vector<CompletionItem> typed_completion_items(const core::SourceTableDef& table);
// After FROM or JOIN: the CTEs of the WITH clause, with their columns as the scope types them.
std::vector<CompletionItem> cte_completion_items(const parser::WithClause& with,
                                                 const typing::TypeContext& scope);
// After "quilm.": the dotted path of every model file of the project (by the one rule of model
// paths, so each offered path resolves), sorted by label byte for byte.
std::vector<CompletionItem> model_file_completion_items(const db::Database& db,
                                                        db::ProjectInput project,
                                                        db::Workspace workspace);

// A PASSING body for a SelectItems parameter: the columns of its context (as
// passing_param_columns gives them, each with its type), then the five aggregates unless the
// parameter is Scalar.
std::vector<CompletionItem> passing_completion_items(const types::SigType::SelectItems& param,
                                                     const typing::ColumnItems& context_columns);
// The columns of the CTE `context` of the body of the definition `signature` resolves to; empty
// when that body has no such CTE.
typing::ColumnItems passing_param_columns(const db::Database& db, db::Workspace workspace,
                                      const types::FunctionSig& signature,
                                      std::string_view context);

}  // namespace quilm::features
