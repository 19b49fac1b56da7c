// The type check of a model: its column references against the types its inputs declare.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "checks/checks.hpp"
#include "typing/column_refs.hpp"
#include "typing/type_scopes.hpp"
#include "core/dir_walk.hpp"
#include "db/file_queries.hpp"
#include "checks/model_schemas.hpp"
#include "db/path_resolution.hpp"
#include "checks/type_context_query.hpp"

namespace quilm::checks {

using namespace db;
using namespace typing;

namespace {

using parser::SyntaxKind;
using types::SqlType;
using types::SqlTypeKind;

DiagnosticRange range_of(const PathRefLocation& ref) {
  return DiagnosticRange(ref.start_offset, ref.end_offset);
}

// The model reads another model, a seed or a source by a dotted path of its own (not a call's
// argument): one under `models`, `seeds` or `sources`, or any other that names a model (under the
// default scan path, models/up.sql is quilm.up).
bool reads_other_relations(const Database& db, Workspace workspace, SourceFile file,
                           const std::vector<PathRefLocation>& refs) {
  for (const PathRefLocation& ref : refs) {
    if (ref.segments.empty() || ref.in_call) continue;
    const std::string& first = ref.segments.front();
    if (first == "seeds" || first == "sources" || first == "models") return true;
  }
  for (const PathRefLocation& ref : refs) {
    if (!ref.in_call && resolve_model_path(db, workspace, file, ref.segments)) return true;
  }
  return false;
}

// A quilm.functions call stands in FROM or JOIN: the model reads a table function.
bool calls_table_function(const parser::CstNode& root) {
  if (!parser::tree_holds_kind(*root.tree(), SyntaxKind::QUILM_PATH_CALL)) return false;
  std::size_t open_table_nodes = 0;
  auto is_table_node = [](SyntaxKind kind) {
    return kind == SyntaxKind::FROM_CLAUSE || kind == SyntaxKind::TABLE_REF ||
           kind == SyntaxKind::JOIN_CLAUSE;
  };
  for (const syntax::WalkEvent& event : root.walk()) {
    if (!event.element.is_node()) continue;
    const SyntaxKind kind = parser::kind_of(event.element);
    if (event.kind == syntax::WalkEventKind::Leave) {
      if (is_table_node(kind)) --open_table_nodes;
      continue;
    }
    if (kind == SyntaxKind::QUILM_PATH_CALL && open_table_nodes > 0) return true;
    if (is_table_node(kind)) ++open_table_nodes;
  }
  return false;
}

// Whether an upstream column of type `actual` may be used where `expected` is expected; equal
// types are compatible before this is asked.
bool compatible(const SqlType& expected, const SqlType& actual) {
  if (expected.kind() == SqlTypeKind::Boolean) return actual.kind() == SqlTypeKind::Boolean;
  if (is_numeric_type(expected)) return is_numeric_type(actual);
  if (is_textual_type(expected)) return true;
  if (is_temporal_type(expected)) return is_temporal_type(actual);
  return false;  // BLOB, ARRAY, STRUCT, MAP and NULL take equal types only
}

bool is_unknown(const SqlType& type) { return type.kind() == SqlTypeKind::Unknown; }

// Output columns whose type is not known.
void push_untyped_columns(const TypedSchema& typed) {
  for (std::size_t i = 0; i < typed.columns().size(); ++i) {
    const Column& column = typed.columns()[i];
    const std::optional<ExprType>& type = typed.type(i);
    if (column.name() == "*") continue;
    if (type && !is_unknown(type->ty)) continue;
    std::string name(column.name());
    push_diagnostic(Diagnostic{
        "Could not infer type for column '" + name + "'. Consider adding an explicit CAST.",
        CannotInferType{std::move(name)}, DiagnosticRange(column.range.start, column.range.end),
        Severity::Warning, DiagnosticCode::CannotInferType});
  }
}

void push_undeclared_columns(const parser::SelectStmt& statement, const TypeContext& scope) {
  for (UndeclaredColumnRef& found : undeclared_columns(statement, scope)) {
    DiagnosticRange range = DiagnosticRange(found.span.start, found.span.end);
    push_diagnostic(
        Diagnostic{std::move(found.message),
                   UndeclaredColumn{std::move(found.column), std::move(found.qualifier)}, range,
                   Severity::Error, DiagnosticCode::UndeclaredColumn});
  }
}

// Whether a qualifier names a relation of the scope: an alias, a CTE or subquery, a model, seed or
// source table the query reads, or one whose columns cannot be known.
bool names_relation(const TypeContext& scope, std::string_view qualifier) {
  const std::string_view relation = scope.alias_target(qualifier).value_or(qualifier);
  return scope.opaque_relations().contains(relation) || scope.describe_relation(qualifier) ||
         !scope.columns_of(qualifier).empty();
}

// `r.*` where r names no relation of the query, at the qualifier, in the words of a qualified
// column nothing holds: the statement's own select items and those of its CTEs.
void push_unknown_star_qualifiers(const parser::SelectStmt& statement, const TypeContext& scope) {
  std::vector<parser::SelectStmt> statements{statement};
  if (auto with = statement.with_clause()) {
    for (const parser::Cte& cte : with->ctes()) {
      if (auto subquery = cte.subquery()) {
        if (auto body = subquery->select_stmt()) statements.push_back(*body);
      }
    }
  }
  for (const parser::SelectStmt& select : statements) {
    const std::optional<parser::SelectList> list = select.select_list();
    if (!list) continue;
    const std::string_view text = select.syntax().tree()->text();
    for (parser::SelectItem item : list->items()) {
      const std::optional<std::string_view> qualifier = item.star_qualifier();
      if (!qualifier || names_relation(scope, *qualifier)) continue;
      const auto start = static_cast<std::uint32_t>(qualifier->data() - text.data());
      const auto end = static_cast<std::uint32_t>(start + qualifier->size());
      push_diagnostic(Diagnostic{"Column '" + std::string(*qualifier) + ".*' not found",
                                 UndeclaredColumn{"*", std::string(*qualifier)},
                                 DiagnosticRange(start, end), Severity::Error,
                                 DiagnosticCode::UndeclaredColumn});
    }
  }
}

// The names a relation of a nested SELECT may be qualified by: the FROM and JOIN items (alias,
// else name) and CTEs of that SELECT and of every SELECT around it, which a correlated subquery
// reads. Any ASCII case matches, as the database folds an unquoted name.
class NestedRelationNames {
 public:
  explicit NestedRelationNames(const syntax::TreePtr& tree) : tree_(tree) {}

  bool names(std::uint32_t select, std::string_view qualifier) {
    for (std::uint32_t at = select; at != syntax::kNoIndex; at = tree_->node_parent(at)) {
      if (parser::from_raw(tree_->node_kind(at)) != SyntaxKind::SELECT_STMT) continue;
      for (const std::string& name : own_names(at)) {
        if (ascii_equal_ignoring_case(name, qualifier)) return true;
      }
    }
    return false;
  }

 private:
  const std::vector<std::string>& own_names(std::uint32_t select) {
    auto [found, added] = names_.try_emplace(select);
    if (!added) return found->second;
    const auto statement = parser::SelectStmt::cast(parser::CstNode(tree_, select));
    if (!statement) return found->second;
    for (const FromItem& item : read_from_items(*statement))
      found->second.emplace_back(item.alias.value_or(item.name));
    if (auto with = statement->with_clause()) {
      for (const parser::Cte& cte : with->ctes()) {
        if (auto name = cte.name()) found->second.emplace_back(*name);
      }
    }
    return found->second;
  }

  syntax::TreePtr tree_;
  std::unordered_map<std::uint32_t, std::vector<std::string>> names_;
};

// A qualifier, of `r.*` or of a column, in a SELECT nested in the model's statement (a FROM
// subquery, a subquery of an expression, a CTE body, a set operation's branch) that names no
// relation of it nor of the SELECTs around it, reported as the statement's own are: the columns of
// the top SELECT and the stars of its own CTE bodies are checked by the callers above.
void push_nested_stray_qualifiers(const parser::SelectStmt& statement, const TypeContext& scope) {
  const syntax::TreePtr& tree = statement.syntax().tree();
  const std::string_view text = tree->text();
  std::unordered_set<std::uint32_t> stars_checked;
  if (auto with = statement.with_clause()) {
    for (const parser::Cte& cte : with->ctes()) {
      if (auto subquery = cte.subquery()) {
        if (auto body = subquery->select_stmt()) stars_checked.insert(body->syntax().index());
      }
    }
  }
  NestedRelationNames relations(tree);
  auto stray = [&](std::uint32_t select, std::string_view qualifier) {
    return !relations.names(select, qualifier) && !names_relation(scope, qualifier);
  };
  auto push = [&](std::string message, std::string column, std::string qualifier,
                  parser::TextSpan span) {
    push_diagnostic(Diagnostic{std::move(message),
                               UndeclaredColumn{std::move(column), std::move(qualifier)},
                               DiagnosticRange(span.start, span.end), Severity::Error,
                               DiagnosticCode::UndeclaredColumn});
  };
  const std::uint32_t top = statement.syntax().index();
  for (const parser::CstNode& node : statement.syntax().preorder()) {
    if (node.index() == top || parser::kind_of(node) != SyntaxKind::SELECT_STMT) continue;
    const auto select = parser::SelectStmt::cast(node);
    if (!select) continue;
    if (!stars_checked.contains(node.index())) {
      if (const std::optional<parser::SelectList> list = select->select_list()) {
        for (parser::SelectItem item : list->items()) {
          const std::optional<std::string_view> qualifier = item.star_qualifier();
          if (!qualifier || !stray(node.index(), *qualifier)) continue;
          const auto start = static_cast<std::uint32_t>(qualifier->data() - text.data());
          push("Column '" + std::string(*qualifier) + ".*' not found", "*",
               std::string(*qualifier),
               parser::TextSpan(start, static_cast<std::uint32_t>(start + qualifier->size())));
        }
      }
    }
    visit_select_column_refs(
        *select, scope,
        [&](const parser::ColumnRef& ref, const std::optional<ExprType>&, parser::TextSpan span) {
          if (!ref.qualifier || !stray(node.index(), *ref.qualifier)) return;
          // Three-part names (schema.table.column) are read as qualifier and name only.
          const std::string_view written = text.substr(span.start, span.end - span.start);
          if (std::count(written.begin(), written.end(), '.') != 1) return;
          push("Column '" + *ref.qualifier + "." + ref.name + "' not found", ref.name,
               *ref.qualifier, span);
        });
  }
}

// Each use of an upstream model's column where its type does not fit.
void push_type_mismatches(const Database& db, SourceFile file, Workspace workspace) {
  for (const InputConstraint& input : *model_input_constraints(db, file, workspace)) {
    const std::optional<SourceFile> upstream =
        resolve_model_path(db, workspace, file, input.path);
    if (!upstream) continue;
    const std::shared_ptr<const TypedSchema> schema = typed_model_schema(db, *upstream, workspace);
    if (schema->columns().empty() && schema->star_columns.empty()) continue;
    for (const auto& [name, required] : input.columns.entries()) {
      if (required.expected.empty()) continue;
      // Its own column of that name, else one its stars over its own relations stand for.
      const std::optional<ExprType>* column_type = nullptr;
      for (std::size_t i = 0; i < schema->columns().size(); ++i) {
        if (schema->columns()[i].name() == name) {
          column_type = &schema->type(i);
          break;
        }
      }
      for (std::size_t i = 0; !column_type && i < schema->star_columns.size(); ++i) {
        if (schema->star_columns[i].name() == name) column_type = &schema->star_types[i];
      }
      if (!column_type || !*column_type) continue;
      const SqlType& actual = (*column_type)->ty;
      if (is_unknown(actual)) continue;
      const std::string actual_text = actual.to_sql_string();
      // Each use is held to what its own position expects.
      for (const ExpectedUse& use : required.expected) {
        const SqlType& expected = use.expected.ty;
        if (is_unknown(expected) || expected == actual || compatible(expected, actual)) continue;
        const std::string expected_text = expected.to_sql_string();
        push_diagnostic(Diagnostic{
            "Column '" + name + "' from '" + input.name + "' has type " + actual_text +
                " but is used where " + expected_text + " is expected",
            TypeMismatch{name, input.name, actual_text, expected_text},
            DiagnosticRange(use.span.start, use.span.end), Severity::Warning,
            DiagnosticCode::TypeMismatch});
      }
    }
  }
}

// Whether a star of the model stands for a table function's columns: `*` over a FROM clause that
// calls one, or `r.*` whose r is such a call. Its columns come from the function's body, outside
// the model, as a path table's come from its model; a star over the model's own CTEs or derived
// tables stands for what they read, and the model itself lists nothing upstream for it.
bool star_over_table_call(const Database& db, SourceFile model, const ModelSchema& schema) {
  if (schema.scope_stars.empty()) return false;
  const std::shared_ptr<const parser::Parse> parse = parse_file(db, model);
  const std::optional<parser::File> root = parser::File::cast(parse->root());
  const std::optional<parser::SelectStmt> statement =
      root ? root->select_stmt() : std::nullopt;
  if (!statement) return false;
  const std::vector<FromItem> items = read_from_items(*statement);
  for (const ScopeStar& star : schema.scope_stars) {
    for (const FromItem& item : items) {
      if (item.kind != FromItem::Kind::PathCall) continue;
      if (!star.qualifier || *star.qualifier == item.alias.value_or(item.name)) return true;
    }
  }
  return false;
}

// Upstream models on a cycle of models reading each other, whose columns have, as the cycle
// leaves them, no type. An upstream untyped for any other reason (it reads sources declared
// without types) is no cycle: its readers' columns are reported as untyped, and that is all.
void push_untyped_upstream_models(const Database& db, SourceFile file,
                                  const std::vector<PathRefLocation>& refs, Workspace workspace) {
  for (const PathRefLocation& ref : refs) {
    if (ref.segments.empty() || ref.in_call) continue;
    const std::string& name = ref.segments.back();
    const std::optional<SourceFile> upstream =
        resolve_model_path(db, workspace, file, ref.segments);
    if (!upstream) continue;
    const std::shared_ptr<const ModelSchema> schema = model_schema(db, *upstream);
    const std::shared_ptr<const ResolvedSchema> resolved =
        resolved_model_schema(db, *upstream, workspace);
    bool typed = false;
    for (const ResolvedColumn& column : resolved->columns) {
      if (column.type() && !is_unknown(column.type()->ty)) {
        typed = true;
        break;
      }
    }
    if (typed) continue;
    if (schema->columns.empty() && schema->stars.empty() &&
        !star_over_table_call(db, *upstream, *schema))
      continue;
    if (!model_on_cycle(db, *upstream, workspace)) continue;
    push_diagnostic(Diagnostic{
        "Circular dependency involving model '" + name + "' \u2014 type information unavailable",
        std::nullopt, range_of(ref), Severity::Warning, DiagnosticCode::CircularDependency});
  }
}

}  // namespace

// Only models under a `models/` directory that read other models, seeds, sources or table
// functions are checked.
inc::Unit CheckTypeDiagnostics::compute(const Database& db, CheckTypeDiagnosticsArgs args) {
  const auto [file, workspace] = db.fields(args);
  const std::shared_ptr<const std::filesystem::path> path = db.path(file);
  const std::string& path_text = path->native();
  if (!core::is_utf8(path_text) || path_text.find("models/") == std::string::npos) return {};
  if (!parse_model(db, file)) return {};

  const std::shared_ptr<const std::vector<PathRefLocation>> refs = model_path_refs(db, file);
  const std::shared_ptr<const parser::Parse> parse = parse_file(db, file);
  const bool reads_relations = reads_other_relations(db, workspace, file, *refs);
  if (!reads_relations && !calls_table_function(parse->root())) return {};

  const std::shared_ptr<const TypeContext> scope = type_context(db, file, workspace);
  // Typed in the scope read here, not through the file's typed schema, which would build the
  // relation scope a second time on every edit; the models downstream compute that when they read
  // it.
  if (reads_relations) push_untyped_columns(typed_schema_in(db, file, workspace, *scope));
  if (auto root = parser::File::cast(parse->root())) {
    if (auto statement = root->select_stmt()) {
      push_undeclared_columns(*statement, *scope);
      push_unknown_star_qualifiers(*statement, *scope);
      push_nested_stray_qualifiers(*statement, *scope);
    }
  }
  push_type_mismatches(db, file, workspace);
  push_untyped_upstream_models(db, file, *refs, workspace);
  return {};
}

}  // namespace quilm::checks
