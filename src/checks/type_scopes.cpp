/*
 * Builds the type scope of a SELECT. select_scope copies the enclosing scope and registers the
 * statement's CTEs in order. register_scope_items then adds each FROM item through
 * register_derived_columns, which dispatches on the item's form: a quilm path call, a quilm path
 * reference, a plain table name or an aliased subquery. Models, seeds and table calls get their
 * columns from the ScopeCallbacks, while CTE and subquery columns are typed here from their SELECT
 * output. Every step writes into the TypeContext passed by reference, so call order decides what
 * later items see, and each nested step passes a deeper TypingDepth that stops the work once
 * exhausted.
 */
#include "checks/type_scopes.hpp"

#include <string>
#include <vector>

#include "checks/output_columns.hpp"

namespace quilm::db {

namespace {

using K = parser::SyntaxKind;

// Joins with "_" and adds none at either end: {"a","b","c"} gives "a_b_c", a single segment gives
// itself, and no segments give an empty string.
std::string join_segments(const std::vector<std::string_view>& segments) {
  std::string joined;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) joined += '_';
    joined += segments[i];
  }
  return joined;
}

// quilm.functions.f(...) [alias]: the call's columns when they can be known, under the alias or
// the function's name.
void register_path_call(const parser::TableRef& table, const parser::QuilmPathCall& call,
                        const ScopeCallbacks& callbacks, TypeContext& scope) {
  std::vector<std::string_view> segments = call.segments();
  // The alias wins, else the function's last segment; a call with neither gets an empty name,
  // which still receives columns but no alias.
  std::string name(table.alias().value_or(segments.empty() ? "" : segments.back()));
  if (auto columns = callbacks.function_walk_entry(call)) {
    scope.add_model_columns(name, std::make_shared<const ColumnItems>(std::move(*columns)));
  }
  // The alias is added even when the call's columns are unknown, so the name still resolves as a
  // table.
  if (!name.empty()) scope.add_alias(name, name);
}

// quilm.seeds..., quilm.models..., quilm.sources...: a seed by its joined path, else a model by
// the last segment; an unknown source only leads its alias to the table name, under which the
// caller registers the source's columns.
void register_path_ref(const parser::TableRef& table, const parser::QuilmPathRef& ref,
                       const ScopeCallbacks& callbacks, TypeContext& scope) {
  std::vector<std::string_view> segments = ref.segments();
  std::string last(segments.empty() ? "" : segments.back());
  std::string registered = join_segments(segments);
  // The seed lookup comes first: segments {"a","b"} look for the seed "a_b" and, failing that, for
  // a model named "b", which then becomes the registered name.
  std::shared_ptr<const ColumnItems> columns = callbacks.seed_columns_by_name(registered);
  if (!columns) {
    registered = last;
    columns = callbacks.model_columns_by_name(last);
  }
  auto alias = table.alias();
  if (columns) {
    scope.add_model_columns(registered, std::move(columns));
    scope.add_alias(alias.value_or(registered), registered);
  } else if (!segments.empty() && segments.front() == "sources") {
    scope.add_alias(alias.value_or(last), last);
  }
}

// A plain table name: a CTE in scope (only its alias is new), or a model of that name.
void register_table_name(const parser::TableRef& table, std::string_view first_ident,
                         const ScopeCallbacks& callbacks, TypeContext& scope) {
  std::string name(table_ref_name(table).value_or(first_ident));
  auto alias = table.alias();
  // A CTE's own name already stands as its alias (select_scope adds it), so only a different alias
  // is added; a CTE shadows a model of the same name.
  if (scope.is_cte(name)) {
    if (alias) scope.add_alias(*alias, name);
    return;
  }
  // An unknown plain name registers nothing, not even its alias.
  if (auto columns = callbacks.model_columns_by_name(name)) {
    scope.add_model_columns(name, std::move(columns));
    scope.add_alias(alias.value_or(name), name);
  }
}

// (SELECT ...) alias: the subquery's items become derived columns of the alias, typed in a copy of
// the scope that also holds the subquery's own FROM items.
void register_subquery(const parser::SelectStmt& statement, std::string_view alias,
                       const ScopeCallbacks& callbacks, TypeContext& scope, TypingDepth depth) {
  auto list = statement.select_list();
  if (!list || depth.exhausted()) return;
  // The copy keeps the subquery's own FROM items out of the enclosing scope while letting them see
  // its CTEs and earlier items.
  TypeContext inner = scope;
  register_scope_items(statement, callbacks, inner, depth.deeper());
  std::vector<ExprType> types = select_output_types(statement, inner, depth.deeper());
  ColumnItems columns;
  std::size_t position = 0;
  // Each item is named by its alias, else the bare column it selects, else "col" and its 1-based
  // position: in SELECT a, b AS c, a + 1 the names are a, c and col3.
  for (parser::SelectItem item : list->items()) {
    ++position;
    std::optional<parser::ColumnRef> ref;
    if (auto expr = item.first_expr()) ref = expr->column_ref();
    std::string name;
    if (auto item_alias = item.alias()) {
      name = *item_alias;
    } else if (ref) {
      name = ref->name;
    } else {
      name = "col";
      name += std::to_string(position);
    }
    // An item beyond the typed outputs takes the shared unknown type instead of indexing past the
    // end of types.
    const ExprType& type = position <= types.size() ? types[position - 1] : shared_unknown_type();
    columns.emplace_back(std::move(name), type);
  }
  // The subquery registers like a CTE under its alias, so later references resolve it the same
  // way.
  scope.add_cte_columns(alias, std::move(columns));
  scope.add_alias(alias, alias);
}

}  // namespace

TypeContext select_scope(const parser::SelectStmt& statement, const TypeContext& scope,
                         TypingDepth depth) {
  TypeContext nested = scope;
  // Clearing the expected result keeps the enclosing query's expectation from applying to the
  // nested SELECT.
  nested.set_expected_result(std::nullopt);
  auto with = statement.with_clause();
  // Without a WITH, or once depth is exhausted, the copy holds only the enclosing scope.
  if (!with || depth.exhausted()) return nested;
  bool recursive = with->is_recursive();
  for (parser::Cte cte : with->ctes()) {
    auto name = cte.name();
    if (!name) continue;
    // In a recursive WITH the CTE first stands with its declared names as UNKNOWN, so its body can
    // refer to itself; it is then registered again with the body's typed columns.
    if (recursive) nested.add_cte_columns(*name, declared_unknown_columns(cte));
    // Each CTE is typed in nested as it stands, so it sees the CTEs before it but not those after
    // it.
    nested.add_cte_columns(*name, subquery_columns(cte.syntax(), nested, depth.deeper()));
    nested.add_alias(*name, *name);
  }
  return nested;
}

void register_scope_items(const parser::SelectStmt& statement, const ScopeCallbacks& callbacks,
                          TypeContext& scope, TypingDepth depth) {
  if (depth.exhausted()) return;
  auto from = statement.from_clause();
  if (!from) return;
  for (const parser::TableRef& table : from->table_refs()) {
    register_derived_columns(table, callbacks, scope, depth);
  }
}

void register_derived_columns(const parser::TableRef& table, const ScopeCallbacks& callbacks,
                              TypeContext& scope, TypingDepth depth) {
  // Forms are tried in order: quilm path call, quilm path reference, plain name, then aliased
  // subquery; other table function calls register nothing.
  if (auto call = table.path_call()) return register_path_call(table, *call, callbacks, scope);
  if (auto ref = table.path_ref()) return register_path_ref(table, *ref, callbacks, scope);
  auto subquery = table.subquery();
  // Only a reference with no call and no subquery is looked up by name; it then returns below,
  // because it has no subquery.
  if (!table.has_function_call() && !subquery) {
    if (auto first = parser::first_ident_text(table.syntax())) {
      register_table_name(table, *first, callbacks, scope);
    }
  }
  auto alias = table.alias();
  if (!subquery || !alias) return;  // a subquery without an alias registers nothing
  if (auto statement = subquery->select_stmt()) {
    register_subquery(*statement, *alias, callbacks, scope, depth);
  }
}

ColumnItems subquery_columns(const parser::CstNode& node, const TypeContext& scope,
                             TypingDepth depth) {
  if (depth.exhausted()) return {};
  auto subquery = parser::child_as<parser::Subquery>(node);
  if (!subquery) return {};
  auto statement = subquery->select_stmt();
  if (!statement) return {};
  ColumnItems columns = select_output_columns(*statement, scope, depth.deeper());
  if (auto cte = parser::Cte::cast(node)) {
    std::vector<std::string_view> declared = cte->column_names();
    // Declared CTE names replace output names by position only as far as both lists go: WITH t(x)
    // AS (SELECT a, b) gives x and b, and surplus declared names are dropped.
    for (std::size_t i = 0; i < declared.size() && i < columns.size(); ++i) {
      columns[i].first = declared[i];
    }
  }
  return columns;
}

ColumnItems declared_unknown_columns(const parser::Cte& cte) {
  ColumnItems columns;
  for (std::string_view column : cte.column_names()) {
    columns.emplace_back(std::string(column), shared_unknown_type());
  }
  return columns;
}

std::optional<std::string_view> table_ref_name(const parser::TableRef& table) {
  if (table.has_function_call() || table.subquery()) return std::nullopt;
  std::optional<std::string_view> last_taken;
  bool after_dot = false;
  // Walks the reference's tokens in order, keeping the last identifier of the dotted chain.
  for (const syntax::WalkEvent& event : table.syntax().walk()) {
    if (event.kind != syntax::WalkEventKind::Enter || !event.element.is_token()) continue;
    K kind = parser::kind_of(event.element);
    if (kind == K::DOT) {
      after_dot = true;
    } else if (kind == K::AS_KW) {
      // An explicit AS ends the name before the alias.
      break;
    } else if (kind == K::IDENT) {
      // An identifier right after another, with no dot between them, is an implicit alias: in
      // schema.orders o, orders is kept and o stops the walk.
      if (last_taken && !after_dot) break;  // the alias
      last_taken = event.element.text();
      after_dot = false;
    }
  }
  return last_taken;
}

}  // namespace quilm::db
