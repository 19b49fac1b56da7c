/*
 * Builds the Markdown hover for a cursor. hover() turns the path and offset into a request frame,
 * parses that file's tree, finds the cursor and every path reference containing it, and bundles
 * these once in a Hovered. It then asks five lookups in a fixed order: model, source, seed,
 * parameter, call. The first text any of them returns is the answer. The model, source and seed
 * lookups read the gathered path references, the parameter lookup walks the root's defines, and
 * the call lookup asks the cursor for its innermost call.
 */
#include "features/hover.hpp"

#include "db/file_queries.hpp"
#include "db/function_queries.hpp"
#include "db/path_resolution.hpp"
#include "db/project_queries.hpp"
#include "features/cursor.hpp"
#include "features/request_frame.hpp"
#include "parser/ast.hpp"

#include <algorithm>
#include <span>
#include <utility>
#include <variant>

namespace quilm::features {
namespace {

using parser::CstNode;
using parser::TextSpan;

// Both ends are inclusive, so a cursor just past the last byte still counts: span 4..9 contains
// offsets 4 through 9.
bool contains(TextSpan span, std::size_t offset) {
  return span.start <= offset && offset <= span.end;
}
// An absent span contains no offset.
bool contains(const std::optional<TextSpan>& span, std::size_t offset) {
  return span && contains(*span, offset);
}

std::vector<std::string> segments_of(const parser::QuilmPathRef& ref) {
  std::vector<std::string> segments;
  for (std::string_view segment : ref.segments()) segments.emplace_back(segment);
  return segments;
}

// Chooses the Source cell by the column's origin. A computed column whose expression text is
// empty, or merely repeats its name (a column `x` computed as `x`), shows "computed"; any other
// shows its quoted expression. A column with no origin shows "-".
std::string source_cell(const db::Column& column) {
  struct Cell {
    const db::Column& column;
    std::string operator()(const db::ColumnOrigin::Computed&) const {
      if (column.expr_text().empty() || column.expr_text() == column.name()) return "computed";
      return quoted_expression(column.expr_text());
    }
    std::string operator()(const db::ColumnOrigin::FromTable& from) const {
      return "from `" + from.table + "." + from.column + "`";
    }
    std::string operator()(const db::ColumnOrigin::Qualifier& qualifier) const {
      return "from `" + qualifier.name + "`";
    }
    std::string operator()(const db::ColumnOrigin::NoOrigin&) const { return "-"; }
  };
  return std::visit(Cell{column}, column.origin().value);
}

// What a file's tree holds at the cursor, read once for all lookups.
struct Hovered {
  const db::Database& db;
  // Absent when the database has no workspace; the model and call lookups then give nothing.
  std::optional<db::Workspace> workspace;
  RequestFrame frame;
  parser::File root;
  Cursor cursor;
  // The path references that contain the cursor, in preorder.
  std::vector<parser::QuilmPathRef> refs;
};

// Tries the path references in preorder (outer before inner); the first whose resolution has a
// file that parse_model accepts as a model gives the hover.
std::optional<std::string> model_lookup(const Hovered& at) {
  if (!at.workspace) return std::nullopt;
  for (const parser::QuilmPathRef& ref : at.refs) {
    // A path names a model by the one rule of dotted paths, as the checks resolve it.
    const std::optional<db::ResolvedPath> resolved =
        db::resolve_quilm_path(at.db, *at.workspace, db::reader_home(at.db, at.frame.file),
                               segments_of(ref));
    // A path with no resolution, or one that resolves to no file, is passed over so that another
    // reference can still answer.
    if (!resolved || !resolved->file) continue;
    const db::ModelPtr model = db::parse_model(at.db, *resolved->file);
    if (!model) continue;
    return model_hover_text(model->name,
                            *checks::resolved_model_schema(at.db, *resolved->file, *at.workspace),
                            *checks::model_input_constraints(at.db, *resolved->file, *at.workspace));
  }
  return std::nullopt;
}

// A template so that one routine serves both declared source columns and source-file column specs,
// which share `name` and `description`; the type comes in apart. Example: a column `id` of type
// INT described as "key" appends "- `id` (INT) - key".
template <class Column>
void append_source_column(std::string& text, const Column& column,
                          const std::optional<types::SqlType>& type) {
  text += "- `" + column.name + "`";
  if (type) text += " (" + type->to_sql_string() + ")";
  if (column.description) text += " - " + *column.description;
  text += "\n";
}

std::optional<std::string> source_lookup(const Hovered& at) {
  for (const parser::QuilmPathRef& ref : at.refs) {
    const std::vector<std::string> segments = segments_of(ref);
    // Only paths of at least three segments that begin with "sources" count. In
    // `sources.raw.orders`, "raw" is the source and "orders" the table.
    if (segments.empty() || segments.front() != "sources" || segments.size() < 3) continue;
    const std::string& source = segments[1];
    const std::string& table = segments[2];
    std::string text = "**Source: " + source + "." + table + "**\n\n";
    const std::optional<db::ProjectInput> project = project_of_file(at.db, at.frame.file);
    if (project) {
      // When resolve_source holds a declared table, its description and columns are the whole
      // answer; a table with no columns says so instead of listing none.
      if (const auto declared = db::resolve_source(at.db, *project, source, table); *declared) {
        if ((*declared)->description) text += *(*declared)->description + "\n\n";
        if ((*declared)->columns.empty()) return text + "*(No column definitions)*\n";
        text += "Columns:\n";
        for (const core::SourceColumnDef& column : (*declared)->columns)
          append_source_column(text, column, column.data_type);
        return text;
      }
      // A table declared by a source YAML file of the project, which the path resolves to.
      for (const core::SourceInfo& file : *db::project_sources(at.db, *project)) {
        if (file.parts != segments) continue;
        if (file.description) text += *file.description + "\n\n";
        if (file.columns.empty()) return text + "*(No column definitions)*\n";
        text += "Columns:\n";
        for (const core::ColumnSpec& column : file.columns)
          append_source_column(text, column, column.data_type);
        return text;
      }
    }
    // A sources path that nothing declares, or one read in a file outside any project, still
    // answers with this warning. The later lookups are then never tried for it.
    return text + "\u26a0\ufe0f *Undefined source*";
  }
  return std::nullopt;
}

// Covers every path that does not begin with "sources" or "models", compared whole against each
// seed's parts in the file's project; the first equal seed answers.
std::optional<std::string> seed_lookup(const Hovered& at) {
  for (const parser::QuilmPathRef& ref : at.refs) {
    const std::vector<std::string> segments = segments_of(ref);
    if (!segments.empty() && (segments.front() == "sources" || segments.front() == "models"))
      continue;
    const std::optional<db::ProjectInput> project = project_of_file(at.db, at.frame.file);
    // A file outside any project has no seeds, so the next reference is tried.
    if (!project) continue;
    for (const core::SeedInfo& seed : *db::project_seeds(at.db, *project)) {
      if (seed.parts != segments) continue;
      std::string text = "**Seed: " + joined(segments, ".") + "**\n\n";
      if (seed.columns.empty()) return text + "*(No column definitions)*\n";
      text += "Columns:\n";
      for (const core::SeedColumn& column : seed.columns) {
        text += "- `" + column.name + "` (" + column.data_type.to_sql_string() + ")";
        // Column types come from the seed itself, descriptions only from the sidecar's declared
        // columns. The first declared column with the same exact name is used; a column with no
        // counterpart gets no description.
        if (seed.sidecar && seed.sidecar->columns) {
          for (const core::ColumnSpec& declared : *seed.sidecar->columns) {
            if (declared.name != column.name) continue;
            if (declared.description) text += " - " + *declared.description;
            break;
          }
        }
        text += "\n";
      }
      return text;
    }
  }
  return std::nullopt;
}

// Example: parameter "x" of function "f" with type "INT" gives "**`x`** (parameter of `f`)" then,
// after a blank line, "`x: INT`".
std::string parameter_text(std::string_view param, std::string_view function,
                           std::string_view type) {
  std::string p(param);
  return "**`" + p + "`** (parameter of `" + std::string(function) + "`)\n\n`" + p + ": " +
         std::string(type) + "`";
}

// Only the root's direct children are checked as defines, and only a parameter whose range holds
// the offset answers. Its type comes from the file's function signatures; it stays "unknown" when
// no signature matches, or the parameter has no type, or its type did not resolve.
std::optional<std::string> parameter_lookup(const Hovered& at) {
  for (const CstNode& child : at.root.syntax().children()) {
    const std::optional<parser::QuilmDefine> define = parser::QuilmDefine::cast(child);
    if (!define) continue;
    const std::optional<parser::ParamList> params = define->param_list();
    if (!params) continue;
    for (const parser::Param& param : params->params()) {
      if (!contains(param.range(), at.frame.offset)) continue;
      const std::string function(define->name().value_or(""));
      const std::string name(param.name().value_or(""));
      std::string type = "unknown";
      for (const types::FunctionSig& signature : *db::functions_in_file(at.db, at.frame.file)) {
        if (signature.name != function) continue;
        const types::FunctionParam* declared = find_param_named(signature, name);
        if (declared && declared->type && declared->type->ok())
          type = declared->type->value().to_display_string();
        // Only the first signature with the define's name is consulted, whether or not it declares
        // this parameter.
        break;
      }
      return parameter_text(name, function, type);
    }
  }
  return std::nullopt;
}

// A call shows its signature as written (what the reader declared), not a type inferred at this
// call site: a PASSING name its parameter's written type, the path the written return type.
std::optional<std::string> call_lookup(const Hovered& at) {
  // The innermost call is taken, so a call nested in another call's arguments shows its own
  // signature.
  const std::optional<parser::QuilmPathCall> call =
      innermost_at<parser::QuilmPathCall>(at.cursor);
  if (!call || !at.workspace) return std::nullopt;
  const std::vector<std::string_view> segments = call->segments();
  // The function is found by the path's last segment alone: `quilm.functions.keep` looks up
  // "keep"; a path with no segments looks up an empty name.
  const std::string name(segments.empty() ? std::string_view() : segments.back());
  const auto signature = db::resolve_function(at.db, *at.workspace, name);
  if (!*signature) return std::nullopt;
  // A PASSING name under the cursor is checked first. It shows the parameter's written type text,
  // not a resolved type as parameter_lookup does.
  for (const parser::PassingClause& passing : call->passing_clauses()) {
    const std::optional<std::string_view> param = passing.name();
    if (!param || !contains(passing.name_range(), at.frame.offset)) continue;
    const types::FunctionParam* declared = find_param_named(**signature, *param);
    return parameter_text(*param, (*signature)->name,
                          declared && declared->type_text ? *declared->type_text : "unknown");
  }
  // A cursor elsewhere in the call, such as inside an argument, gets no hover from this last
  // lookup.
  if (!contains(call->path_range(), at.frame.offset)) return std::nullopt;
  const std::optional<std::string> suffix = signature_return_suffix(**signature);
  // A signature missing any written type gives no hover rather than a partial one.
  if (!suffix) return std::nullopt;
  // Example: function "keep" with written return "TABLE" gives "`keep` `-> TABLE`".
  return "`" + (*signature)->name + "` `" + *suffix + "`";
}

}  // namespace

// A linear scan from the first parameter, so of two parameters with one name the earlier is
// returned.
const types::FunctionParam* find_param_named(const types::FunctionSig& signature,
                                             std::string_view name) {
  for (const types::FunctionParam& param : signature.params) {
    if (param.name == name) return &param;
  }
  return nullptr;
}

// Example: a nullable INT reads "INT?", a non-nullable one "INT".
std::string column_type_text(const typing::ExprType& type) {
  return type.ty.to_sql_string() + (type.nullable ? "?" : "");
}

std::string model_hover_text(const std::string& name, const checks::ResolvedSchema& schema,
                             const std::vector<checks::InputConstraint>& inputs) {
  std::string text = "**Model: " + name + "**\n\n";
  text += "| Column | Type | Source |\n|--------|------|--------|\n";
  // Example: 1,500 columns list the first 1,000 and end with "...and 500 more columns".
  const std::size_t shown = std::min(schema.columns.size(), kMaxHoverColumns);
  for (std::size_t i = 0; i < shown; ++i) {
    const checks::ResolvedColumn column = schema.columns[i];
    text += "| `";
    text += column.name();
    text += "` | ";
    // A column whose type did not resolve shows *unknown* in the Type cell.
    if (column.type()) {
      text += '`';
      text += column_type_text(*column.type());
      text += '`';
    } else {
      text += "*unknown*";
    }
    text += " | " + source_cell(*column.column) + " |\n";
  }
  if (shown < schema.columns.size())
    text += "\n*...and " + std::to_string(schema.columns.size() - shown) + " more columns*\n";
  // Names each `*` item the schema could not expand, so the table is known to lack those columns.
  if (!schema.unresolved.empty()) {
    text += "\n*...plus columns from:*\n";
    for (const db::StarItem& star : schema.unresolved) text += "- `" + star.source + "`\n";
  }
  if (!inputs.empty()) {
    text += "\n**Requires:**\n";
    // One count spans all inputs, not each input: two inputs of 800 columns list 1,000 lines and
    // add "...and 600 more".
    std::size_t listed = 0;
    std::size_t unlisted = 0;
    for (const checks::InputConstraint& input : inputs) {
      for (const auto& [column, requirement] : input.columns.entries()) {
        if (listed == kMaxHoverColumns) {
          ++unlisted;
          continue;
        }
        ++listed;
        text += "- `" + column + "` ";
        // A requirement with no type leaves out the type part: "- `id` from `orders`".
        if (requirement.ty) text += "(`" + column_type_text(*requirement.ty) + "`) ";
        text += "from `" + input.name + "`\n";
      }
    }
    if (unlisted > 0) text += "- *...and " + std::to_string(unlisted) + " more*\n";
  }
  return text;
}

std::optional<std::string> signature_return_suffix(const types::FunctionSig& signature) {
  if (signature.completeness != types::SignatureCompleteness::Complete || !signature.return_text)
    return std::nullopt;
  return "-> " + *signature.return_text;
}

std::optional<std::string> hover(const db::Database& db, const std::filesystem::path& path,
                                 std::size_t offset) {
  // The lookups read the frame's file and offset, not the path and offset as passed in; no frame
  // means no hover.
  std::optional<RequestFrame> frame = request_frame(db, path, offset);
  if (!frame) return std::nullopt;
  const std::optional<parser::File> root = file_root(db, frame->file);
  if (!root) return std::nullopt;
  Cursor cursor = cursor_at(*root, frame->offset);
  std::vector<parser::QuilmPathRef> refs = all_at<parser::QuilmPathRef>(cursor);
  Hovered at{db, db.workspace(), std::move(*frame), *root, std::move(cursor), std::move(refs)};
  // The order decides overlaps. A path naming a model answers before the source check, and every
  // `sources.a.b` path stops at source_lookup, defined or not. Parameters and calls are reached
  // only when no path reference answers.
  for (auto lookup : {model_lookup, source_lookup, seed_lookup, parameter_lookup, call_lookup}) {
    if (std::optional<std::string> text = lookup(at)) return text;
  }
  return std::nullopt;
}

}  // namespace quilm::features
