// The queries that gather, per file and per project, what a file's type-inference scope is built
// from, read from the parse and the inputs alone: the workspace's files by path and the function
// scope merged from runs of them, a project's source scope, a file's scope outline, the model paths
// and table names its FROM items name, and whether its model reads itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "db/database.hpp"
#include "db/path_resolution.hpp"
#include "typing/model_scope.hpp"
#include "typing/type_context.hpp"
#include "types/function_sig.hpp"

namespace quilm::db {

using typing::FunctionMap;
using typing::ModelScopeOutline;
using typing::TypeContext;

// The functions every file's scope holds: the files sorted by path (component by component), each
// name once, where its first definition or declaration puts it, with the signature of its last (the
// last file by path, the last in that file). One list for all scopes, so a scope depends on it
// rather than on every file's signatures. It reads the files that define functions only
// (`FunctionFilesByPath`): registering a file that defines none leaves it as it is. A durability
// firewall: a scope that holds it holds after an edit of a file that defines no function once this
// list is re-validated, without a walk of its own.
struct WorkspaceFunctionScope : DatabaseQuery<Workspace, FunctionMap> {
  static constexpr std::string_view name = "workspace_function_scope";
  static constexpr bool durability_firewall = true;
  static Value compute(const Database& db, Workspace workspace);
};

// The workspace's files sorted by path, memoised.
struct FilesByPathQuery : DatabaseQuery<Workspace, std::vector<SourceFile>> {
  static constexpr std::string_view name = "files_by_path";
  static Value compute(const Database& db, Workspace workspace);
};

// The scope every file of the project starts from: the columns of the project's source YAML files
// (schema and table from the last two of their path segments; files with fewer are left out), or,
// when the project has none, those of its declared sources. One for all the project's files, so
// their scopes share its map.
struct SourceScopeQuery : DatabaseQuery<ProjectInput, TypeContext> {
  static constexpr std::string_view name = "source_scope";
  // Every scope of the project starts from it: after an edit of the sources file that leaves the
  // tables' columns as they were, the scopes hold once this is re-validated, without a walk.
  static constexpr bool durability_firewall = true;
  static Value compute(const Database& db, ProjectInput project);
};

// What the relation scope reads of the file's tree (its CTEs and FROM items), read from the parse
// alone: the warm-up helpers read it for every file while the check types the models in order.
// It points into the file's tree, so it is kept like the tree (see ParseFile): for open documents
// and recently used files.
struct ScopeOutlineQuery : DatabaseQuery<SourceFile, ModelScopeOutline> {
  static constexpr std::string_view name = "scope_outline";
  static constexpr std::uint32_t lru_capacity = 128;
  static Value compute(const Database& db, SourceFile file);
  // An outline equals only one of the same tree; trees of equal texts are equal.
  static std::uint64_t fingerprint(const ModelScopeOutline& outline);
};

inline std::shared_ptr<const ModelScopeOutline> scope_outline(const Database& db, SourceFile file) {
  return inc::fetch<ScopeOutlineQuery>(db, file);
}

// The keys (model_path_key) of the quilm paths the outline's FROM items name: the model columns
// the relation scope may ask for. Small, so kept when the tree is not: the scope asks for them
// before it takes the tree, and a chain of models is typed to its start without holding every
// model's tree on the way.
struct FromPathKeysQuery : DatabaseQuery<SourceFile, std::vector<std::string>> {
  static constexpr std::string_view name = "from_path_keys";
  static Value compute(const Database& db, SourceFile file);
};

// The keys of the quilm paths the file reads as relations anywhere: in FROM and JOIN items, in
// derived tables and CTE bodies at any depth, and as the arguments of table calls there; not
// those of expression subqueries (`WHERE ts > (SELECT max(ts) FROM quilm.models.me)` types
// nothing of the model). The models a cycle runs through.
struct RelationPathKeysQuery : DatabaseQuery<SourceFile, std::vector<std::string>> {
  static constexpr std::string_view name = "relation_path_keys";
  static Value compute(const Database& db, SourceFile file);
};

struct FromPathArgsFields : FileAndWorkspace {};
using FromPathArgs = inc::InternedId<FromPathArgsFields>;

// The file's FromPathKeysQuery keys interned as model paths of the workspace, in their order: the
// ids under which the relation scope asks for their columns. The helpers reading ahead of a chain's
// typing compute it, so the typing thread neither hashes nor compares the keys' text.
struct FromPathArgsQuery : DatabaseQuery<FromPathArgs, std::vector<ModelPathArgs>> {
  static constexpr std::string_view name = "from_path_args";
  static Value compute(const Database& db, FromPathArgs args);
};

inline std::shared_ptr<const std::vector<ModelPathArgs>> from_path_args(const Database& db,
                                                                        SourceFile file,
                                                                        Workspace workspace) {
  return inc::fetch<FromPathArgsQuery>(db, db.intern<FromPathArgs>(file, workspace));
}

// The plain table names of the outline's FROM items (each CTE body's, then the query's) that name
// no CTE of the file, each once: the models the relation scope may ask for by name alone.
struct FromTableNamesQuery : DatabaseQuery<SourceFile, std::vector<std::string>> {
  static constexpr std::string_view name = "from_table_names";
  static Value compute(const Database& db, SourceFile file);
};

struct ModelOnCycleArgsFields : FileAndWorkspace {};
using ModelOnCycleArgs = inc::InternedId<ModelOnCycleArgsFields>;

// Whether the file's model reads itself: some chain of the models its relation paths name
// (`RelationPathKeysQuery`, by the path rule, `resolve_model_path`), its plain table names name
// (`resolve_ref`) or the bodies of the table functions it calls read, and theirs in turn, leads
// back to it. Its schema then settles without types, as
// every schema on that cycle does. One walk over the models upstream, asked only of models whose
// columns have no types.
struct ModelOnCycleQuery : DatabaseQuery<ModelOnCycleArgs, bool> {
  static constexpr std::string_view name = "model_on_cycle";
  static Value compute(const Database& db, ModelOnCycleArgs args);
};

inline bool model_on_cycle(const Database& db, SourceFile file, Workspace workspace) {
  return *inc::fetch<ModelOnCycleQuery>(db, db.intern<ModelOnCycleArgs>(file, workspace));
}

inline std::shared_ptr<const FunctionMap> workspace_function_scope(const Database& db,
                                                                   Workspace workspace) {
  return inc::fetch<WorkspaceFunctionScope>(db, workspace);
}

}  // namespace quilm::db
