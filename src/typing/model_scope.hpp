// The scope of a model file's query, as the query database's type context builds it: the columns
// of the declared sources, then each CTE (its FROM items, its columns with its stars expanded, an
// opaque mark when a star stands for columns that cannot be known), then the FROM items of the
// query.
// Source YAML files and function signatures are the query database's own additions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "typing/type_context.hpp"
#include "typing/type_scopes.hpp"
#include "core/sources_config.hpp"
#include "parser/ast.hpp"

namespace quilm::typing {

// Registers the columns of declared sources under schema.table.column (and table.column).
void register_declared_sources(std::span<const core::SourceDef> sources, TypeContext& scope);

// What building the scope reads of a model file's tree, read once per parse: its CTEs and the FROM
// items of their bodies and of the query. Texts are views of `tree`'s text and nodes are indices
// into it, so an outline equals only an outline of the same tree.
struct CteOutline {
  std::string_view name;
  std::optional<std::uint32_t> body;  // the SELECT_STMT of its subquery
  std::vector<std::string_view> column_names;
  std::vector<FromItem> from;  // the body's FROM and JOIN items
  OutputOutline output;        // the body's select items
  bool has_star = false;       // the body selects * or r.*
  friend bool operator==(const CteOutline&, const CteOutline&) = default;
};

struct ModelScopeOutline {
  syntax::TreePtr tree;
  bool has_query = false;        // the file is a SELECT statement
  std::vector<CteOutline> ctes;  // the named ones, in order
  bool recursive = false;        // WITH RECURSIVE
  // The query's own FROM and JOIN items. Its select items are not read here: the scope needs
  // none of them, and a generated model may hold millions.
  std::vector<FromItem> from;
  // The FROM and JOIN items of every other SELECT of the file (subqueries in expressions, derived
  // tables, a nested WITH's bodies), whose lookups the scope keeps for their typing.
  std::vector<FromItem> nested_from;
  friend bool operator==(const ModelScopeOutline& a, const ModelScopeOutline& b) {
    return a.tree == b.tree && a.has_query == b.has_query && a.ctes == b.ctes &&
           a.recursive == b.recursive && a.from == b.from && a.nested_from == b.nested_from;
  }
};

ModelScopeOutline read_model_scope_outline(const parser::CstNode& root);
// The segments of each quilm path reference among the outline's FROM and JOIN items (each CTE's,
// in order, then the query's) that has any: what the models a file reads are found from, read
// without the other items, the CTEs' select items or the outline itself (the warm-up reads them
// for every file).
std::vector<std::vector<std::string_view>> read_model_paths(const parser::CstNode& root);

// The scope of the outline's query, built into `scope` (what build_type_scopes does after the
// declared sources).
TypeContext build_type_scopes(const ModelScopeOutline& outline, TypeContext scope,
                              const ScopeCallbacks& callbacks);

// `root` is the root of the file's tree; a tree without a SELECT statement gives the sources alone.
TypeContext build_type_scopes(const parser::CstNode& root,
                              std::span<const core::SourceDef> declared_sources,
                              const ScopeCallbacks& callbacks);
// The same into `scope`, which holds what the caller registers before anything else.
TypeContext build_type_scopes(const parser::CstNode& root, TypeContext scope,
                              std::span<const core::SourceDef> declared_sources,
                              const ScopeCallbacks& callbacks);

}  // namespace quilm::typing
