#include "typing/model_scope.hpp"

#include <algorithm>
#include <iterator>

namespace quilm::typing {

namespace {

void register_cte(const syntax::TreePtr& tree, const CteOutline& cte, bool recursive,
                  const ScopeCallbacks& callbacks, TypeContext& scope) {
  if (recursive) scope.add_cte_columns(cte.name, declared_unknown_columns(cte.column_names));
  std::optional<parser::SelectStmt> body;
  if (cte.body) body = parser::SelectStmt::cast(parser::CstNode(tree, *cte.body));
  // The body's own CTEs and FROM items enter the model's own scope.
  if (body) register_with_ctes(*body, callbacks, scope);
  if (body) register_from_items(tree, cte.from, callbacks, scope);
  ColumnItems columns;
  bool known = true;
  if (body && cte.has_star) {
    // A star stands for the columns of the body's relations, which the scope now holds; the
    // declared names rename the columns that result.
    columns =
        expand_star_items(*body, declared_columns(*body, cte.output, {}, scope), scope, known);
    for (std::size_t i = 0; i < cte.column_names.size() && i < columns.size(); ++i)
      columns[i].first = cte.column_names[i];
  } else if (body) {
    columns = declared_columns(*body, cte.output, cte.column_names, scope);
  }
  scope.add_cte_columns(cte.name, std::move(columns));
  scope.add_alias(cte.name, cte.name);
  // A star over relations whose columns cannot be known (a table call without them): the CTE's
  // are unknown.
  if (!known) scope.add_opaque_relation(cte.name);
}

}  // namespace

void register_declared_sources(std::span<const core::SourceDef> sources, TypeContext& scope) {
  for (const core::SourceDef& source : sources) {
    for (const core::SourceTableDef& table : source.tables) {
      for (const core::SourceColumnDef& column : table.columns) {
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

ModelScopeOutline read_model_scope_outline(const parser::CstNode& root) {
  ModelScopeOutline outline;
  outline.tree = root.tree();
  auto file = parser::File::cast(root);
  std::optional<parser::SelectStmt> statement = file ? file->select_stmt() : std::nullopt;
  if (!statement) return outline;
  outline.has_query = true;
  if (auto with = statement->with_clause()) {
    outline.recursive = with->is_recursive();
    for (parser::Cte cte : with->ctes()) {
      auto name = cte.name();
      if (!name) continue;
      CteOutline& read = outline.ctes.emplace_back();
      read.name = *name;
      read.column_names = cte.column_names();
      std::optional<parser::SelectStmt> body;
      if (auto subquery = cte.subquery()) body = subquery->select_stmt();
      if (!body) continue;
      read.body = body->syntax().index();
      read.from = read_from_items(*body);
      read.output = read_output_outline(*body);
      read.has_star = body->has_star_item();
    }
  }
  outline.from = read_from_items(*statement);
  // The other SELECTs, found by a scan of the nodes' kinds (one byte each) rather than a walk of
  // the tree, which may hold millions of select items.
  const syntax::Tree& tree = *outline.tree;
  const std::uint32_t own = statement->syntax().index();
  const syntax::RawKind select = parser::to_raw(parser::SyntaxKind::SELECT_STMT);
  for (std::uint32_t node = 0; node < tree.node_count(); ++node) {
    if (node == own || tree.node_kind(node) != select) continue;
    if (std::any_of(outline.ctes.begin(), outline.ctes.end(),
                    [&](const CteOutline& cte) { return cte.body == node; }))
      continue;
    std::vector<FromItem> items =
        read_from_items(*parser::SelectStmt::cast(parser::CstNode(outline.tree, node)));
    std::move(items.begin(), items.end(), std::back_inserter(outline.nested_from));
  }
  return outline;
}

std::vector<std::vector<std::string_view>> read_model_paths(const parser::CstNode& root) {
  std::vector<std::vector<std::string_view>> paths;
  // As read_from_item reads an item: a table call is no path reference, whatever it names.
  auto read = [&](const parser::SelectStmt& statement) {
    auto from = statement.from_clause();
    if (!from) return;
    for (const parser::TableRef& table : from->table_refs()) {
      if (table.path_call()) continue;
      if (auto ref = table.path_ref()) {
        std::vector<std::string_view> segments = ref->segments();
        if (!segments.empty()) paths.push_back(std::move(segments));
      }
    }
  };
  // The items the outline reads: those of the named CTEs with a body, then the query's.
  auto file = parser::File::cast(root);
  std::optional<parser::SelectStmt> statement = file ? file->select_stmt() : std::nullopt;
  if (!statement) return paths;
  if (auto with = statement->with_clause()) {
    for (parser::Cte cte : with->ctes()) {
      if (!cte.name()) continue;
      std::optional<parser::SelectStmt> body;
      if (auto subquery = cte.subquery()) body = subquery->select_stmt();
      if (body) read(*body);
    }
  }
  read(*statement);
  return paths;
}

TypeContext build_type_scopes(const ModelScopeOutline& outline, TypeContext scope,
                              const ScopeCallbacks& callbacks) {
  if (!outline.has_query) return scope;
  // The lookups of nested SELECTs first: the CTE bodies typed below hold some of them. A name of
  // a CTE is no model there.
  if (!outline.nested_from.empty()) {
    TypeContext scratch = scope;
    for (const CteOutline& cte : outline.ctes) scratch.add_cte_columns(cte.name, {});
    keep_nested_lookups(outline.tree, outline.nested_from, callbacks, std::move(scratch), scope);
  }
  for (const CteOutline& cte : outline.ctes) {
    register_cte(outline.tree, cte, outline.recursive, callbacks, scope);
  }
  register_from_items(outline.tree, outline.from, callbacks, scope);
  return scope;
}

TypeContext build_type_scopes(const parser::CstNode& root, TypeContext scope,
                              std::span<const core::SourceDef> declared_sources,
                              const ScopeCallbacks& callbacks) {
  register_declared_sources(declared_sources, scope);
  return build_type_scopes(read_model_scope_outline(root), std::move(scope), callbacks);
}

}  // namespace quilm::typing
