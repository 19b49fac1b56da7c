/*
 * Builds the type context of a model file's query in a fixed order: the declared sources' columns
 * first, then each named CTE of the WITH clause, then the FROM items of the main statement. Each
 * CTE adds its body's FROM items, then its columns as typed in the scope built so far, then an
 * alias under its own name, and an opaque mark when its columns cannot come from the table call it
 * selects `*` from. The two-argument overload starts from an empty context; the other lets the
 * caller seed the context first.
 */
#include "checks/model_scope.hpp"

namespace quilm::db {

namespace {

// The first table call directly in the statement's FROM clause (joins not included).
std::optional<parser::QuilmPathCall> from_table_call(const parser::SelectStmt& statement) {
  auto from = statement.from_clause();
  if (!from) return std::nullopt;
  // Table refs that are not path calls are skipped, so a leading plain table does not stop the
  // search; a statement without a FROM clause gives nothing.
  for (parser::TableRef table : parser::children_as<parser::TableRef>(from->syntax())) {
    if (auto call = table.path_call()) return call;
  }
  return std::nullopt;
}

void register_cte(const parser::Cte& cte, std::string_view name, bool recursive,
                  const ScopeCallbacks& callbacks, TypeContext& scope) {
  // In a recursive WITH the name gets columns before the body is walked, so the body's references
  // to the CTE itself find a relation; the columns are registered again below from the subquery.
  if (recursive) scope.add_cte_columns(name, declared_unknown_columns(cte));
  std::optional<parser::SelectStmt> body;
  if (auto subquery = cte.subquery()) body = subquery->select_stmt();
  // The body's FROM items enter the model's own scope.
  if (body) register_scope_items(*body, callbacks, scope);
  // This comes after the body's FROM items are registered, so the subquery's columns are typed
  // against them.
  scope.add_cte_columns(name, subquery_columns(cte.syntax(), scope));
  scope.add_alias(name, name);
  // SELECT * FROM quilm.functions.f(...): without the call's columns, the CTE's are unknown.
  if (body) {
    auto call = from_table_call(*body);
    // All three must hold: the body selects a star, its first FROM table is a call, and the
    // callback gives no walk entry for that call.
    if (call && body->has_star_item() && !callbacks.function_walk_entry(*call)) {
      scope.add_opaque_relation(name);
    }
  }
}

}  // namespace

void register_declared_sources(std::span<const core::SourceDef> sources, TypeContext& scope) {
  for (const core::SourceDef& source : sources) {
    for (const core::SourceTableDef& table : source.tables) {
      for (const core::SourceColumnDef& column : table.columns) {
        // A column declared without a data type is registered as Unknown rather than skipped.
        ExprType type{column.data_type.value_or(types::SqlType::Unknown{}), true};
        scope.add_source_column(source.name, table.name, column.name, type);
      }
    }
  }
}

TypeContext build_type_scopes(const parser::CstNode& root,
                              std::span<const core::SourceDef> declared_sources,
                              const ScopeCallbacks& callbacks) {
  return build_type_scopes(root, TypeContext(), declared_sources, callbacks);
}

TypeContext build_type_scopes(const parser::CstNode& root, TypeContext scope,
                              std::span<const core::SourceDef> declared_sources,
                              const ScopeCallbacks& callbacks) {
  // Sources go in before the tree is examined, so a file without a SELECT still gets them.
  register_declared_sources(declared_sources, scope);
  auto file = parser::File::cast(root);
  std::optional<parser::SelectStmt> statement = file ? file->select_stmt() : std::nullopt;
  if (!statement) return scope;
  if (auto with = statement->with_clause()) {
    bool recursive = with->is_recursive();
    for (parser::Cte cte : with->ctes()) {
      // A CTE without a name is skipped; CTEs are registered before the statement's own FROM
      // items.
      if (auto name = cte.name()) register_cte(cte, *name, recursive, callbacks, scope);
    }
  }
  register_scope_items(*statement, callbacks, scope);
  return scope;
}

}  // namespace quilm::db
