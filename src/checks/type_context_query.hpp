// The type-inference scope of a file's query as the checks and editor features read it: the columns
// of the project's declared sources (or of its source YAML files), of the query's CTEs and FROM
// items, their aliases, and the signatures of the functions the workspace defines. Models and seeds
// named in FROM hand over their columns through the database's lookups.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "typing/model_scope.hpp"
#include "typing/type_context.hpp"
#include "typing/type_scopes.hpp"
#include "checks/model_schemas.hpp"
#include "core/seeds.hpp"
#include "db/database.hpp"
#include "db/path_resolution.hpp"
#include "db/scope_queries.hpp"
#include "types/function_sig.hpp"

namespace quilm::checks {

using db::Database;
using db::DatabaseQuery;
using db::FileAndWorkspace;
using db::ModelPathArgs;
using db::ResolveRefArgs;
using db::SourceFile;
using db::TypeContextArgs;
using db::Workspace;
using typing::ColumnItems;
using typing::ModelColumns;
using typing::ScopeCallbacks;
using typing::TypeContext;

// A model's columns as its readers register them: its resolved schema's, read in place (a reader
// copies none of them), untyped ones as UNKNOWN, and whether that schema is complete.
struct ReaderColumns final : typing::ColumnSource {
  std::shared_ptr<const ResolvedSchema> schema;  // null: no columns (a cycle's start)
  bool complete = true;

  ReaderColumns() = default;
  ReaderColumns(std::shared_ptr<const ResolvedSchema> resolved, bool complete_schema)
      : schema(std::move(resolved)), complete(complete_schema) {}
  std::size_t size() const override { return schema ? schema->columns.size() : 0; }
  typing::ScopeColumn at(std::size_t i) const override;
  std::string_view name(std::size_t i) const override { return schema->columns.name(i); }
  // Equal columns (names and types, in order) and completeness, whichever schemas hold them.
  friend bool operator==(const ReaderColumns& a, const ReaderColumns& b);
};

// The column lookups of FROM items over the workspace: a model by its dotted path (the path rule,
// `resolve_model_path`) or by a plain name (`resolve_ref`) gives the columns of its resolved
// schema, untyped ones as UNKNOWN; a seed by its path segments joined with "_" (projects and their
// seeds in order, first match) gives its columns, nullable. Paths and seeds are looked for in the
// project at `home` first (the reader's, db::reader_home), then in the others in workspace order.
//
// A quilm.functions call used as a table gives the output columns of the called function's query
// body, typed with the call's table arguments bound (`table_call_columns`); when that tells none
// for a function declared to return TableExpr, the call is a table whose columns are unknown.
//
// A query keeps one for its run (answers do not change within it): each name is looked up once.
// A model's columns come from `model_columns`, which every file reading the model shares.
class DatabaseScopeCallbacks : public ScopeCallbacks {
 public:
  DatabaseScopeCallbacks(const Database& db, Workspace workspace, std::filesystem::path home)
      : db_(db), workspace_(workspace), home_(std::move(home)) {}
  ModelColumns model_columns_by_name(std::string_view model) const override;
  ModelColumns model_columns_by_path(std::span<const std::string_view> segments) const override;
  std::shared_ptr<const ColumnItems> seed_columns_by_name(
      std::string_view joined_path) const override;
  std::optional<ColumnItems> function_walk_entry(const parser::QuilmPathCall& call,
                                                 const TypeContext& caller) const override;
  bool is_table_function_call(const parser::QuilmPathCall& call) const override;

  // Answers for model paths fetched before the scope is built: keys as `model_path_key` gives
  // them, each `ModelPathColumnsQuery`'s memo (the keys' list is kept alive with them). A path
  // asked for later is found among these without joining its key or asking the database again.
  void remember_model_paths(std::shared_ptr<const std::vector<std::string>> keys,
                            std::vector<std::shared_ptr<const std::optional<ReaderColumns>>> memos);

 protected:
  const Database& db_;
  Workspace workspace_;
  std::filesystem::path home_;

 private:
  using Answers = std::map<std::string, std::shared_ptr<const ColumnItems>, std::less<>>;
  // A model names a handful of others, mostly each once: a map's node per name cost more than the
  // lookups it spared, and each name costs far more to register than to find in a short list.
  mutable std::vector<std::pair<std::string, ModelColumns>> models_;
  mutable std::vector<std::pair<std::string, ModelColumns>> model_paths_;
  std::shared_ptr<const std::vector<std::string>> known_path_keys_;
  std::vector<ModelColumns> known_path_columns_;  // one per key
  mutable Answers seeds_;
  // The seeds of each project of the workspace, in order: read at the first seed lookup.
  mutable std::optional<std::vector<std::shared_ptr<const std::vector<core::SeedInfo>>>>
      seed_lists_;
  mutable bool has_seeds_ = false;  // some list above holds a seed
};

// The columns of the model `resolve_ref` finds for the name, as FROM items register them; none
// when no model has the name. One memo per name. Models that read each other make it a cycle
// (through `relation_scope`): it starts from no columns.
struct ModelColumnsQuery : DatabaseQuery<ResolveRefArgs, std::optional<ReaderColumns>> {
  static constexpr std::string_view name = "model_columns";
  static Value compute(const Database& db, ResolveRefArgs args);
  static Value cycle_initial(const Database&, ResolveRefArgs) { return ReaderColumns(); }
};

// The same for the model a dotted path names (`resolve_model_path`): what a FROM item written as
// quilm.models.… registers. One memo per path; a cycle starts from no columns.
struct ModelPathColumnsQuery : DatabaseQuery<ModelPathArgs, std::optional<ReaderColumns>> {
  static constexpr std::string_view name = "model_path_columns";
  static Value compute(const Database& db, ModelPathArgs args);
  static Value cycle_initial(const Database&, ModelPathArgs) { return ReaderColumns(); }
};

struct RelationScopeArgsFields : FileAndWorkspace {};
using RelationScopeArgs = inc::InternedId<RelationScopeArgsFields>;

// The scope of the file's query, in this order: the project's source scope, then each CTE and the
// query's FROM and JOIN items. The workspace's functions come first when the query calls a quilm
// function anywhere (CTE columns are typed with them then); otherwise they are left out, so the
// scope, and the typed schemas of the models downstream, do not rest on every file's definitions:
// an edit of any file re-validates them at once (see Database on durability). A file outside every
// project gets no source columns; a tree that is no file, nothing.
//
// A scope costs several times its file's outline, and the typed schemas that other files read are
// memoised on their own (they build the scope without keeping it): so only the scopes of the most
// recently used files stay in memory, besides those a type context holds; the rest are built again
// when read. Only `type_context` reads it, so a cycle of models reading each other is met at the
// type context or at the schemas, never here first.
struct RelationScopeQuery : DatabaseQuery<RelationScopeArgs, TypeContext> {
  static constexpr std::string_view name = "relation_scope";
  static constexpr std::uint32_t lru_capacity = 128;
  static Value compute(const Database& db, RelationScopeArgs args);
};

// What RelationScopeQuery holds, built without a memo of its own: for queries that need the scope
// only while they run (the typed schema of a model, which every file downstream reads).
TypeContext build_relation_scope(const Database& db, SourceFile file, Workspace workspace);

// The relation scope with every function of the workspace: the scope in which the file's query is
// checked, and the one editor features read. A file without a query has its sources and the
// functions.
struct TypeContextQuery : DatabaseQuery<TypeContextArgs, TypeContext> {
  static constexpr std::string_view name = "type_context";
  static std::shared_ptr<const Value> compute(const Database& db, TypeContextArgs args);
  static Value cycle_initial(const Database&, TypeContextArgs) { return TypeContext(); }
};

inline std::shared_ptr<const TypeContext> relation_scope(const Database& db, SourceFile file,
                                                         Workspace workspace) {
  return inc::fetch<RelationScopeQuery>(db, db.intern<RelationScopeArgs>(file, workspace));
}
inline std::shared_ptr<const TypeContext> type_context(const Database& db, SourceFile file,
                                                       Workspace workspace) {
  return inc::fetch<TypeContextQuery>(db, db.intern<TypeContextArgs>(file, workspace));
}

}  // namespace quilm::checks
