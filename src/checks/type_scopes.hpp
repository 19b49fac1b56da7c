// Type scopes of WITH and FROM items: the scope of a nested SELECT (a copy of the enclosing scope
// with the statement's own CTEs), and the registration of a statement's FROM and JOIN items
// (quilm path references to models and seeds, table-valued quilm.functions calls, plain table
// names, aliased subqueries). The columns of models, seeds and table calls come from the caller,
// through ScopeCallbacks.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "checks/expr_typing.hpp"
#include "checks/type_context.hpp"
#include "parser/ast.hpp"

namespace quilm::db {

// The three column lookups the registration of FROM items asks; each answers none when it does
// not know the relation. The query database implements them over the workspace; tests fake them.
// The columns of models and seeds are shared with the lookup's own memo rather than copied: a chain
// of models registers each upstream model's columns once per reader.
class ScopeCallbacks {
 public:
  virtual ~ScopeCallbacks() = default;
  // The columns of the model with that name.
  virtual std::shared_ptr<const ColumnItems> model_columns_by_name(
      std::string_view model) const = 0;
  // The columns of the seed whose path segments, joined with "_", are `joined_path`.
  virtual std::shared_ptr<const ColumnItems> seed_columns_by_name(
      std::string_view joined_path) const = 0;
  // The output columns of a quilm.functions call used as a table. Filled in with the call walk of
  // function definitions (walk_function_calls); until then the columns cannot be known.
  virtual std::optional<ColumnItems> function_walk_entry(const parser::QuilmPathCall& call) const {
    (void)call;
    return std::nullopt;
  }
};

// A copy of `scope` without an expected result, with the statement's CTEs registered in order
// (each typed in a scope that already holds the ones before it; a recursive WITH first registers
// a CTE's declared columns as UNKNOWN). The statement's FROM items are not registered.
TypeContext select_scope(const parser::SelectStmt& statement, const TypeContext& scope,
                         TypingDepth depth = {});

// Registers the statement's FROM items, then its JOIN items, into `scope`.
void register_scope_items(const parser::SelectStmt& statement, const ScopeCallbacks& callbacks,
                          TypeContext& scope, TypingDepth depth = {});

// Registers one FROM or JOIN item.
void register_derived_columns(const parser::TableRef& table, const ScopeCallbacks& callbacks,
                              TypeContext& scope, TypingDepth depth = {});

// The output columns of the SELECT inside `node`'s SUBQUERY child (a CTE, or a FROM subquery's
// table reference), renamed by a CTE's declared column list; empty without such a child.
ColumnItems subquery_columns(const parser::CstNode& node, const TypeContext& scope,
                             TypingDepth depth = {});

// The columns a CTE declares, each of the shared unknown type: what a recursive CTE's columns are
// while its body is typed.
ColumnItems declared_unknown_columns(const parser::Cte& cte);

// The table name written in a table reference: the last dotted name before any alias (orders of
// "schema.orders o", of "quilm.models.orders"); none for table functions and subqueries.
std::optional<std::string_view> table_ref_name(const parser::TableRef& table);

}  // namespace quilm::db
