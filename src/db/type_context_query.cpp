/*
 * Builds the type context for one file from the columns of its project's source YAML files, its
 * declared sources, the columns of the models and seeds it names, and the functions defined across
 * the workspace. TypeContextQuery::compute finds the file's project and registers the source-file
 * columns first. It then passes the parse root to build_type_scopes together with
 * DatabaseScopeCallbacks, which look up model columns through the resolved schema of the ref'd
 * file and seed columns by joined path. WorkspaceFunctionScope gathers function signatures from
 * the workspace's files, and they are added to the context last.
 */
#include "db/type_context_query.hpp"

#include <algorithm>
#include <filesystem>
#include <span>
#include <string>
#include <utility>

#include "checks/model_scope.hpp"
#include "checks/scope_maps.hpp"
#include "db/file_queries.hpp"
#include "db/function_queries.hpp"
#include "db/model_schemas.hpp"
#include "db/path_resolution.hpp"
#include "db/project_queries.hpp"

namespace quilm::db {

namespace {

// Joins with underscores, so {"raw", "orders"} gives "raw_orders", the form seed_columns_by_name
// compares against.
std::string joined_parts(const std::vector<std::string>& parts) {
  std::string joined;
  for (const std::string& part : parts) {
    if (!joined.empty()) joined += '_';
    joined += part;
  }
  return joined;
}

// The columns of the project's source YAML files: each file's last two path segments are schema
// and table.
void register_source_files(const std::vector<core::SourceInfo>& sources, TypeContext& scope) {
  for (const core::SourceInfo& source : sources) {
    // With fewer than two parts there is no schema and table to name, so the source is skipped.
    if (source.parts.size() < 2) continue;
    const std::string& schema = source.parts[source.parts.size() - 2];
    const std::string& table = source.parts.back();
    for (const core::ColumnSpec& column : source.columns) {
      scope.add_source_column(schema, table, column.name,
                              ExprType{column.data_type, column.nullable});
    }
  }
}

}  // namespace

std::optional<ColumnItems> DatabaseScopeCallbacks::model_columns_by_name(
    std::string_view model) const {
  const std::optional<SourceFile> file = resolve_ref(db_, workspace_, std::string(model));
  if (!file) return std::nullopt;
  const std::shared_ptr<const ResolvedSchema> schema =
      resolved_model_schema(db_, *file, workspace_);
  ColumnItems columns;
  columns.reserve(schema->columns.size());
  for (const Column& column : schema->columns) {
    // A column whose type did not resolve keeps its place with the shared unknown type, so the
    // list still holds every column of the schema.
    columns.emplace_back(column.name, column.ty.value_or(shared_unknown_type()));
  }
  return columns;
}

std::optional<ColumnItems> DatabaseScopeCallbacks::seed_columns_by_name(
    std::string_view joined_path) const {
  // Projects are searched in workspace order and the first seed whose joined parts match wins;
  // every seed column is typed nullable.
  for (ProjectInput project : *db_.projects(workspace_)) {
    for (const core::SeedInfo& seed : *project_seeds(db_, project)) {
      if (joined_parts(seed.parts) != joined_path) continue;
      ColumnItems columns;
      columns.reserve(seed.columns.size());
      for (const core::SeedColumn& column : seed.columns) {
        columns.emplace_back(column.name, ExprType{column.data_type, true});
      }
      return columns;
    }
  }
  return std::nullopt;
}

WorkspaceFunctionScope::Value WorkspaceFunctionScope::compute(const Database& db,
                                                              Workspace workspace) {
  OrderedMap<types::FunctionSig> in_scope;
  for (SourceFile file : files_by_path(db, workspace)) {
    for (const types::FunctionSig& sig : *file_signature_inputs(db, file)) {
      // Files come in path order, and a later file's signature of the same name replaces the
      // earlier one: with `f` defined in both a_functions.sql and z_functions.sql, z's `f` is
      // kept.
      in_scope.insert_or_assign(sig.name, sig);
    }
  }
  Value signatures;
  signatures.reserve(in_scope.size());
  for (const auto& [name, sig] : in_scope.entries()) signatures.push_back(sig);
  return signatures;
}

TypeContextQuery::Value TypeContextQuery::compute(const Database& db, TypeContextArgs args) {
  const auto [file, workspace] = db.fields(args);
  const std::optional<ProjectInput> project =
      find_workspace_project(db, workspace, *db.project_root(file));
  std::shared_ptr<const std::vector<core::SourceInfo>> source_files;
  std::shared_ptr<const core::SourcesConfig> declared;
  if (project) {
    source_files = project_sources(db, *project);
    // The declared sources config is read only when the project has no source YAML files, so the
    // two never both feed the scope.
    if (source_files->empty()) declared = sources_config(db, *project);
  }
  const std::shared_ptr<const parser::Parse> parse = parse_file(db, file);
  // A parse whose root is not a File gives an empty context, before any scope work is done.
  if (!parser::File::cast(parse->root())) return TypeContext();

  // Source files enter first, like declared sources, so CTEs and subqueries see their columns too.
  TypeContext scope;
  if (source_files) register_source_files(*source_files, scope);
  const DatabaseScopeCallbacks callbacks(db, workspace);
  scope = build_type_scopes(parse->root(), std::move(scope),
                            declared ? std::span<const core::SourceDef>(declared->sources)
                                     : std::span<const core::SourceDef>(),
                            callbacks);
  for (const types::FunctionSig& sig : *workspace_function_scope(db, workspace)) {
    scope.add_function(sig.name, sig);
  }
  return scope;
}

}  // namespace quilm::db
