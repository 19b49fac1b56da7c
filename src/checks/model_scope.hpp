// The scope of a model file's query, as the query database's type context builds it: the columns
// of the declared sources, then each CTE (its FROM items, its columns, an opaque mark when it
// selects * from a table call whose columns cannot be known), then the FROM items of the query.
// Source YAML files and function signatures are the query database's own additions.
#pragma once

#include <span>

#include "checks/type_context.hpp"
#include "checks/type_scopes.hpp"
#include "core/sources_config.hpp"
#include "parser/ast.hpp"

namespace quilm::db {

// Registers the columns of declared sources under schema.table.column (and table.column).
void register_declared_sources(std::span<const core::SourceDef> sources, TypeContext& scope);

// `root` is the root of the file's tree; a tree without a SELECT statement gives the sources alone.
TypeContext build_type_scopes(const parser::CstNode& root,
                              std::span<const core::SourceDef> declared_sources,
                              const ScopeCallbacks& callbacks);
// The same into `scope`, which holds what the caller registers before anything else.
TypeContext build_type_scopes(const parser::CstNode& root, TypeContext scope,
                              std::span<const core::SourceDef> declared_sources,
                              const ScopeCallbacks& callbacks);

}  // namespace quilm::db
