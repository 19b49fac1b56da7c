// Type scopes of WITH and FROM items: the scope of a nested SELECT (a copy of the enclosing scope
// with the statement's own CTEs), and the registration of a statement's FROM and JOIN items
// (quilm path references to models and seeds, table-valued quilm.functions calls, plain table
// names, aliased subqueries). The columns of models, seeds and table calls come from the caller,
// through ScopeCallbacks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "typing/expr_typing.hpp"
#include "typing/output_columns.hpp"
#include "typing/type_context.hpp"
#include "parser/ast.hpp"

namespace quilm::typing {

// The columns of a model as FROM items register them, shared with the lookup's memo; none when no
// model has the name. `complete` is false when a star of the model, or of one upstream, stands
// for columns that cannot be known: its readers then take any other name of it as unknown.
struct ModelColumns {
  ColumnList columns;
  bool complete = true;
  explicit operator bool() const { return static_cast<bool>(columns); }
};

// The three column lookups the registration of FROM items asks; each answers none when it does
// not know the relation. The query database implements them over the workspace; tests fake them.
// The columns of models and seeds are shared with the lookup's own memo rather than copied: a chain
// of models registers each upstream model's columns once per reader.
class ScopeCallbacks {
 public:
  virtual ~ScopeCallbacks() = default;
  // The columns of the model with that name (a plain table name).
  virtual ModelColumns model_columns_by_name(std::string_view model) const = 0;
  // The columns of the model a dotted path names (its segments after `quilm`, as written).
  virtual ModelColumns model_columns_by_path(std::span<const std::string_view> segments) const = 0;
  // The columns of the seed whose path segments, joined with "_", are `joined_path`.
  virtual std::shared_ptr<const ColumnItems> seed_columns_by_name(
      std::string_view joined_path) const = 0;
  // The output columns of a quilm.functions call used as a table, in `caller`, the scope the
  // call is registered into (a bare name argument is one of its relations, a CTE among them).
  // Filled in with the call walk of function definitions (walk_function_calls); until then the
  // columns cannot be known.
  virtual std::optional<ColumnItems> function_walk_entry(const parser::QuilmPathCall& call,
                                                         const TypeContext& caller) const {
    (void)call;
    (void)caller;
    return std::nullopt;
  }
  // Whether a call that function_walk_entry gives no columns for reads a table function all the
  // same (one whose body's star cannot be expanded, an extern one): its columns are unknown, not
  // missing.
  virtual bool is_table_function_call(const parser::QuilmPathCall& call) const {
    (void)call;
    return false;
  }
};

// A copy of `scope` without an expected result, with the statement's CTEs registered in order
// (each typed in a scope that already holds the ones before it; a recursive WITH first registers
// a CTE's declared columns as UNKNOWN). The statement's FROM items are not registered.
TypeContext select_scope(const parser::SelectStmt& statement, const TypeContext& scope,
                         TypingDepth depth = {});

// The scope of a SELECT nested in an expression (a scalar, EXISTS or IN subquery): a copy of
// `scope`, where it stands, with the statement's own CTEs and FROM items registered, the models,
// seeds and table calls they name answered from what `keep_nested_lookups` kept in the scope. An
// alias of its own shadows the same alias outside, and an unqualified name is looked up among its
// own FROM items first, then outwards.
TypeContext subquery_scope(const parser::SelectStmt& statement, const TypeContext& scope,
                           TypingDepth depth = {});

// Asks `callbacks` for what the FROM items of SELECTs nested in expressions name, registering
// them into `scratch`, and keeps every answer in `keep` for their typing by `subquery_scope`.
struct FromItem;
void keep_nested_lookups(const syntax::TreePtr& tree, std::span<const FromItem> items,
                         const ScopeCallbacks& callbacks, TypeContext scratch,
                         TypeContext& keep);

// One relation a star item stands for, with its columns as the scope holds them.
struct StarRelation {
  std::string name;  // the relation (an alias followed); empty for a subquery without an alias
  std::optional<std::vector<ScopeColumn>> columns;  // none when they cannot be known
};

// The relations a star item of `statement` stands for in `scope`, where the statement's FROM
// items are registered: the one its qualifier names (r.*), else each FROM and JOIN item in order,
// leaving out the path references directly in FROM when `skip_from_paths` (a model's stars expand
// those through the models' own schemas).
std::vector<StarRelation> star_relations(std::optional<std::string_view> qualifier,
                                         const parser::SelectStmt& statement,
                                         const TypeContext& scope, bool skip_from_paths);

// `columns`, one per select item of `statement`, with each star item's replaced by the columns it
// stands for in `scope` (where the statement's FROM items are registered); `known` set false when
// some star cannot be expanded (its placeholder is then left out).
ColumnItems expand_star_items(const parser::SelectStmt& statement, ColumnItems columns,
                              const TypeContext& scope, bool& known);

// Registers the CTEs of the statement's own WITH into `scope`, in order, each after its body's own
// CTEs and FROM items (which enter `scope` too), with its stars expanded; a star that cannot be
// expanded makes the CTE opaque. What a WITH nested in a CTE body or a derived table reads.
void register_with_ctes(const parser::SelectStmt& statement, const ScopeCallbacks& callbacks,
                        TypeContext& scope, TypingDepth depth = {});

// Registers the statement's FROM items, then its JOIN items, into `scope`.
void register_scope_items(const parser::SelectStmt& statement, const ScopeCallbacks& callbacks,
                          TypeContext& scope, TypingDepth depth = {});

// Registers one FROM or JOIN item.
void register_derived_columns(const parser::TableRef& table, const ScopeCallbacks& callbacks,
                              TypeContext& scope, TypingDepth depth = {});

// A FROM or JOIN item as its registration reads it from the tree: what it names and under which
// alias. Texts are views of the tree's text. Read apart from the registration, so that a model's
// items can be read once per parse, off the thread that types it.
struct FromItem {
  // Unknown: a table function of the database, or a VALUES list; its columns cannot be known.
  enum class Kind : std::uint8_t { PathCall, PathRef, TableName, Subquery, Unknown };
  Kind kind = Kind::TableName;
  // PathCall: the QUILM_PATH_CALL node; Subquery: the subquery's SELECT_STMT node; else unused.
  // A subquery without an alias registers its columns for lookup by name alone.
  std::uint32_t node = 0;
  std::optional<std::string_view> alias;
  // PathCall and PathRef: the path's last segment (empty without one); TableName: the table name;
  // Unknown: its alias, else the function's name.
  std::string_view name;
  std::string joined_path;      // PathRef: the segments joined with "_"
  std::string relation_key;     // PathRef: the key of its model or seed, path_relation_key
  std::vector<std::string_view> segments;  // PathRef: the path's segments after `quilm`
  bool names_a_source = false;  // PathRef: the first segment is "sources"
  friend bool operator==(const FromItem&, const FromItem&) = default;
};

// The key under which a scope holds the columns of the model or seed a dotted path names: the
// path with its segments joined by "/" (quilm/models/orders), which no query can write as a
// qualifier, even for a path of one segment (quilm.up under the default scan path), so it never
// meets a CTE, a source table or a model of another folder with the same last name. Its alias,
// else its last segment, leads to it.
std::string path_relation_key(std::span<const std::string_view> segments);

// The item, or nothing when registering it adds nothing (a reference without a name).
std::optional<FromItem> read_from_item(const parser::TableRef& table);
// The statement's FROM items, then its JOIN items, as register_scope_items registers them.
std::vector<FromItem> read_from_items(const parser::SelectStmt& statement);
// Registers items read from `tree`, in order.
void register_from_items(const syntax::TreePtr& tree, std::span<const FromItem> items,
                         const ScopeCallbacks& callbacks, TypeContext& scope,
                         TypingDepth depth = {});

// The output columns of the SELECT inside `node`'s SUBQUERY child (a CTE, or a FROM subquery's
// table reference), renamed by a CTE's declared column list; empty without such a child.
ColumnItems subquery_columns(const parser::CstNode& node, const TypeContext& scope,
                             TypingDepth depth = {});
// The same for the SELECT itself, its outline and the declared names.
ColumnItems declared_columns(const parser::SelectStmt& statement, const OutputOutline& outline,
                             std::span<const std::string_view> declared, const TypeContext& scope,
                             TypingDepth depth = {});

// The columns a CTE declares, each of the shared unknown type: what a recursive CTE's columns are
// while its body is typed.
ColumnItems declared_unknown_columns(const parser::Cte& cte);
ColumnItems declared_unknown_columns(std::span<const std::string_view> names);

// The table name written in a table reference: the last dotted name before any alias (orders of
// "schema.orders o", of "quilm.models.orders"); none for table functions and subqueries.
std::optional<std::string_view> table_ref_name(const parser::TableRef& table);

}  // namespace quilm::typing
