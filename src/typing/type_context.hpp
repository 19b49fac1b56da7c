// TypeContext: the scope in which the column references, relation names and function calls of one
// model or function body are resolved and typed. Its owner fills it (columns of declared sources,
// models, seeds, CTEs and FROM items, aliases, parameters, function signatures) and then shares it
// read-only; a nested SELECT is typed in a copy, which shares every map it does not change.
//
// Keys join their parts with "." and keep each part as passed; every comparison is byte for byte.
// Maps keep insertion order, so scans that may match several keys return the first registered and
// listings come in registration order. Registering under a present key replaces its value in place.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "typing/expr_type.hpp"
#include "typing/scope_maps.hpp"
#include "types/function_sig.hpp"
#include "types/sig_type.hpp"
#include "types/signature.hpp"
#include "types/sql_type.hpp"

namespace quilm::typing {

// Function signatures by name, in registration order.
using FunctionMap = OrderedMap<types::FunctionSig>;

// The name a relation of a scope goes by in messages and editor texts: the last segment of a path's
// key (orders of quilm/models/orders, see path_relation_key), else the key itself.
std::string_view relation_name(std::string_view relation);

// What a lookup answered for a FROM item of a SELECT nested in an expression (a model, a seed, a
// table call), kept in the scope it was asked for: that SELECT is typed later, with no lookups of
// its own to ask.
struct LookedUpRelation {
  ColumnList columns;       // none: nothing of that name
  bool complete = true;     // the model's columns are all known
  bool table_call = false;  // a call that reads a table function all the same
  // The same columns (names and types, in order) and flags, whichever lists hold them.
  friend bool operator==(const LookedUpRelation& a, const LookedUpRelation& b);
};

class TypeContext {
 public:
  TypeContext() = default;

  // ---- Registration ----

  // schema.table.column, and table.column unless that pair was registered before (the first
  // registration of a table and column wins there).
  void add_source_column(std::string_view schema, std::string_view table, std::string_view column,
                         const ExprType& type);
  // relation.column for each column in order, the alias relation -> relation, and the whole list
  // as the relation's column list.
  void add_relation(std::string_view relation, const ColumnItems& columns);
  // relation.column only: how FROM items of models, seeds and table calls enter a scope.
  void add_model_column(std::string_view relation, std::string_view column, const ExprType& type);
  // add_model_column for each column in order. The scope may hold the list itself rather than a
  // copy (a relation's memoised columns are shared by every scope reading it).
  void add_model_columns(std::string_view relation, ColumnList columns);
  void add_model_columns(std::string_view relation, const ColumnItems& columns);
  // add_model_columns for a seed's columns: the relation is a seed in messages.
  void add_seed_columns(std::string_view relation, std::shared_ptr<const ColumnItems> columns);
  // cte.column among the derived columns, and the name among the CTEs.
  void add_cte_column(std::string_view cte, std::string_view column, const ExprType& type);
  // add_cte_column for each column in order.
  void add_cte_columns(std::string_view cte, ColumnItems columns);
  // The columns of a FROM subquery under its alias: derived columns, as a CTE's are, but named a
  // subquery in messages.
  void add_subquery_columns(std::string_view alias, ColumnItems columns);
  // The columns of a FROM subquery written without an alias, under a key no query can write: they
  // are found by unqualified lookup only.
  void add_unnamed_subquery_columns(std::string_view key, ColumnItems columns);
  // A relation whose columns cannot be known: any column of it (and any unqualified name nothing
  // else holds) resolves to the shared unknown type. It counts as a CTE.
  void add_opaque_relation(std::string_view name);
  // A relation of the query whose columns are known only in part, or not at all (a model whose
  // star stands for columns that cannot be known, a table nothing declares, a table function of
  // the database): its known columns keep their types, any other name is the shared unknown type,
  // as for an opaque relation; it stays what it is in messages.
  void add_open_relation(std::string_view name);
  // A declared source table that a FROM item of the query names (by its table name): only those
  // tables' columns are found, qualified or not.
  void add_source_relation(std::string_view table);
  void add_alias(std::string_view alias, std::string_view target);
  // A parameter or local column, found by unqualified name before any relation.
  void add_local_column(std::string_view name, const ExprType& type);
  // A relation of a nested SELECT's own FROM (its alias, else its name as written): an unqualified
  // name is looked up among their columns before any other relation's. Clearing them starts the
  // FROM of a SELECT nested further.
  void add_own_relation(std::string_view name);
  void clear_own_relations() { own_relations_ = {}; }
  // An answer a lookup gave for a nested SELECT's FROM item, under the lookup's key.
  void add_looked_up(std::string_view key, LookedUpRelation relation);
  const LookedUpRelation* looked_up(std::string_view key) const {
    return looked_up_.get().find(key);
  }
  void add_field_list(std::string_view name, std::vector<types::ColumnItem> fields);
  void add_function(std::string_view name, types::FunctionSig signature);
  // Each function of the map in its order, as add_function registers them; a scope that holds no
  // function yet shares the map instead of copying it (every model calling a function holds the
  // workspace's).
  void add_functions(std::shared_ptr<const FunctionMap> functions);
  // The same with the functions of another scope.
  void add_functions_of(const TypeContext& other);
  // The expression kind of a SelectItems parameter of a function body.
  void set_param_kind(std::string_view name, types::FunctionKind kind);

  // The type the expression being typed is expected to have (a function body's declared result);
  // built-in calls bind their result's type variable to it.
  const std::optional<types::SqlType>& expected_result() const { return expected_result_; }
  void set_expected_result(std::optional<types::SqlType> type) {
    expected_result_ = std::move(type);
  }

  // ---- Queries ----

  // The target of an alias; one step, targets are not followed further.
  std::optional<std::string_view> alias_target(std::string_view name) const;
  bool is_cte(std::string_view name) const { return ctes_.get().contains(name); }
  std::vector<std::string_view> cte_names() const;
  // The derived (CTE and subquery) columns of a relation; no alias resolution.
  std::vector<ScopeColumn> relation_columns(std::string_view relation) const;
  // The columns of a relation (an alias resolved first): its derived columns, then its model
  // columns, then the columns of the source table of that name when the query reads it. A name
  // registered in several of those is listed once per map.
  std::vector<ScopeColumn> columns_of(std::string_view relation) const;
  // The columns of the declared source table, whether the query reads it or not.
  std::vector<ScopeColumn> source_table_columns(std::string_view table) const;
  bool is_source_relation(std::string_view table) const {
    return source_relations_.get().contains(table);
  }
  // "CTE 'r'", "subquery 'r'", "model 'r'", "seed 'r'" or "source 'r'" for messages; none for a
  // name the scope does not know. A relation held under a path's key is named by its last segment.
  std::optional<std::string> describe_relation(std::string_view relation) const;
  // Whether some relation's columns are read in place from `source`, shared with whoever gave
  // them (a model's reader answers): what keeps that source alive.
  bool reads_source(const ColumnSource* source) const {
    return model_columns_.get().reads_source(source) || derived_columns_.get().reads_source(source);
  }
  // The type of a column, or null. A qualified name is looked up in its relation (an alias
  // resolved first), and only among the columns of what that relation is: a CTE or subquery, a
  // model, seed or table call, else a source table the query reads; a qualifier that names no
  // relation finds nothing. An opaque or open relation holds every name. An unqualified name is
  // the first key ending in ".name" among derived, then model columns, then the columns of the
  // source tables the query reads; with an opaque relation in scope every unqualified miss is the
  // shared unknown type.
  const ExprType* lookup_column(std::optional<std::string_view> qualifier,
                                std::string_view name) const;
  // As lookup_column, but an unqualified name is first a local column, and a bare relation alias
  // used as a value (the shared unknown type) when no relation has a column of that name.
  const ExprType* resolve_column(std::optional<std::string_view> qualifier,
                                 std::string_view name) const;

  const types::FunctionSig* function(std::string_view name) const {
    return functions_.get().find(name);
  }
  // The column list registered by add_relation.
  const ColumnItems* relation_column_list(std::string_view relation) const {
    return relation_column_lists_.get().find(relation);
  }
  const std::vector<types::ColumnItem>* field_list(std::string_view name) const {
    return field_lists_.get().find(name);
  }
  std::optional<types::FunctionKind> param_kind(std::string_view name) const;

  // Whole maps, read-only, in registration order (listings for editor features).
  const ColumnMap& source_columns() const { return source_columns_.get(); }
  const RelationColumns& model_columns() const { return model_columns_.get(); }
  const RelationColumns& derived_columns() const { return derived_columns_.get(); }
  const OrderedMap<std::string>& aliases() const { return aliases_.get(); }
  const OrderedMap<ExprType>& locals() const { return locals_.get(); }
  const FunctionMap& functions() const { return functions_.get(); }
  const OrderedSet& opaque_relations() const { return opaque_relations_.get(); }
  const OrderedSet& source_relations() const { return source_relations_.get(); }
  const OrderedMap<ColumnItems>& relation_column_lists() const {
    return relation_column_lists_.get();
  }

  // Same maps with the same entries in the same order, and the same expected result.
  friend bool operator==(const TypeContext&, const TypeContext&) = default;

 private:
  const ExprType* lookup_unqualified(std::string_view name) const;
  // The name among the CTEs, unless there already.
  void add_cte_name(std::string_view name);

  std::optional<types::SqlType> expected_result_;
  CopyOnWrite<ColumnMap> source_columns_;
  CopyOnWrite<RelationColumns> model_columns_;
  CopyOnWrite<RelationColumns> derived_columns_;
  CopyOnWrite<OrderedSet> ctes_;
  CopyOnWrite<OrderedSet> subqueries_;  // the CTEs that are aliases of FROM subqueries
  CopyOnWrite<OrderedSet> seeds_;       // the relations among the model columns that are seeds
  CopyOnWrite<OrderedMap<std::string>> aliases_;
  CopyOnWrite<OrderedMap<ExprType>> locals_;
  CopyOnWrite<FunctionMap> functions_;
  CopyOnWrite<OrderedMap<ColumnItems>> relation_column_lists_;
  CopyOnWrite<OrderedMap<std::vector<types::ColumnItem>>> field_lists_;
  CopyOnWrite<OrderedSet> opaque_relations_;
  CopyOnWrite<OrderedSet> source_relations_;  // the source tables the query's FROM items name
  CopyOnWrite<OrderedMap<types::FunctionKind>> param_kinds_;
  CopyOnWrite<OrderedSet> own_relations_;  // of the nested SELECT this scope types, in order
  CopyOnWrite<OrderedMap<LookedUpRelation>> looked_up_;
};

}  // namespace quilm::typing
