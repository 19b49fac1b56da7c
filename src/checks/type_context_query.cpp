#include "checks/type_context_query.hpp"

#include <algorithm>
#include <filesystem>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>

#include "checks/call_services.hpp"
#include "typing/model_scope.hpp"
#include "typing/scope_maps.hpp"
#include "db/file_queries.hpp"
#include "db/function_queries.hpp"
#include "checks/model_schemas.hpp"
#include "db/path_resolution.hpp"
#include "db/project_queries.hpp"

namespace quilm::checks {

using namespace db;
using namespace typing;
using namespace functions;

namespace {

// A model's typing reads much of a tree of ordinary size; of a huge one, only the first part is
// asked into the caches before it (see build_relation_scope).
constexpr std::size_t kPrefetchedTreeBytes = std::size_t{256} << 10;

std::string joined_parts(const std::vector<std::string>& parts) {
  std::string joined;
  for (const std::string& part : parts) {
    if (!joined.empty()) joined += '_';
    joined += part;
  }
  return joined;
}


// Whether typing the file's query may look a function up: the file holds a quilm.functions call
// somewhere (a call in a definition's body counts too; the functions then only enter early).
bool calls_quilm_function(const parser::Parse& parse) {
  const syntax::Tree& tree = *parse.tree;
  const auto wanted = parser::to_raw(parser::SyntaxKind::QUILM_PATH_CALL);
  for (std::uint32_t node = 0; node < tree.node_count(); ++node) {
    if (tree.node_kind(node) == wanted) return true;
  }
  return false;
}


// The columns of the model's resolved schema as FROM items register them: untyped ones UNKNOWN.
ReaderColumns registered_model_columns(const Database& db, SourceFile file, Workspace workspace) {
  std::shared_ptr<const ResolvedSchema> schema = resolved_model_schema(db, file, workspace);
  const bool complete = schema->complete;
  return ReaderColumns(std::move(schema), complete);
}

// A memo's columns, kept alive by the memo (none when it holds none).
ModelColumns memo_columns(const std::shared_ptr<const std::optional<ReaderColumns>>& memo) {
  if (!memo || !memo->has_value()) return {};
  const ReaderColumns& columns = **memo;
  return {std::shared_ptr<const typing::ColumnSource>(memo, &columns), columns.complete};
}

// The answer for `key` in a run's short list of answers, else the memo `fetch` gives for it, its
// columns kept alive by the memo's value (none when the memo holds none), added to the list.
template <typename Key, typename Fetch>
ModelColumns remembered(std::vector<std::pair<std::string, ModelColumns>>& answers, Key key,
                        Fetch fetch) {
  for (const auto& [known, columns] : answers) {
    if (known == key) return columns;
  }
  ModelColumns columns = memo_columns(fetch(key));
  if (answers.empty()) answers.reserve(8);
  answers.emplace_back(std::string(key), columns);
  return columns;
}

// Whether `key` is model_path_key(segments), without joining the segments. The keys a model
// reads mostly differ only in their last segment, and often not in length: that is compared first.
bool is_path_key(std::string_view key, std::span<const std::string_view> segments) {
  if (segments.empty()) return key.empty();
  std::size_t length = segments.size() - 1;
  for (const std::string_view segment : segments) length += segment.size();
  if (length != key.size()) return false;
  std::size_t at = key.size();
  for (std::size_t i = segments.size(); i-- > 0;) {
    at -= segments[i].size();
    if (key.substr(at, segments[i].size()) != segments[i]) return false;
    if (i > 0 && key[--at] != '\x1f') return false;
  }
  return true;
}

}  // namespace

typing::ScopeColumn ReaderColumns::at(std::size_t i) const {
  const ResolvedColumn& column = schema->columns[i];
  const std::optional<ExprType>& type = column.type();
  return {column.name(), type ? &*type : &shared_unknown_type()};
}

bool operator==(const ReaderColumns& a, const ReaderColumns& b) {
  if (a.complete != b.complete || a.size() != b.size()) return false;
  if (a.schema == b.schema) return true;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!typing::same_column(a.at(i), b.at(i))) return false;
  }
  return true;
}

void DatabaseScopeCallbacks::remember_model_paths(
    std::shared_ptr<const std::vector<std::string>> keys,
    std::vector<std::shared_ptr<const std::optional<ReaderColumns>>> memos) {
  known_path_columns_.clear();
  known_path_columns_.reserve(memos.size());
  for (auto& memo : memos) known_path_columns_.push_back(memo_columns(memo));
  known_path_keys_ = std::move(keys);
}

ModelColumns DatabaseScopeCallbacks::model_columns_by_path(
    std::span<const std::string_view> segments) const {
  if (segments.empty()) return {};
  if (known_path_keys_) {
    for (std::size_t i = 0; i < known_path_columns_.size(); ++i) {
      if (is_path_key((*known_path_keys_)[i], segments)) return known_path_columns_[i];
    }
  }
  return remembered(model_paths_, model_path_key(segments), [&](const std::string& key) {
    return inc::fetch<ModelPathColumnsQuery>(db_,
                                             db_.intern<ModelPathArgs>(workspace_, home_, key));
  });
}

ModelPathColumnsQuery::Value ModelPathColumnsQuery::compute(const Database& db,
                                                            ModelPathArgs args) {
  const Workspace workspace = std::get<0>(db.fields(args));
  const std::optional<SourceFile> file = *inc::fetch<ResolveModelPath>(db, args);
  if (!file) return std::nullopt;
  return registered_model_columns(db, *file, workspace);
}

ModelColumns DatabaseScopeCallbacks::model_columns_by_name(std::string_view model) const {
  return remembered(models_, model, [&](std::string_view name) {
    return inc::fetch<ModelColumnsQuery>(db_, db_.intern<ResolveRefArgs>(workspace_, name));
  });
}

ModelColumnsQuery::Value ModelColumnsQuery::compute(const Database& db, ResolveRefArgs args) {
  const Workspace workspace = std::get<0>(db.fields(args));
  const std::optional<SourceFile> file = *inc::fetch<ResolveRef>(db, args);
  if (!file) return std::nullopt;
  return registered_model_columns(db, *file, workspace);
}

std::shared_ptr<const ColumnItems> DatabaseScopeCallbacks::seed_columns_by_name(
    std::string_view joined_path) const {
  if (!seed_lists_) {
    seed_lists_.emplace();
    const std::optional<ProjectInput> own =
        home_.empty() ? std::nullopt : find_workspace_project(db_, workspace_, home_);
    if (own) seed_lists_->push_back(project_seeds(db_, *own));
    for (ProjectInput project : *db_.projects(workspace_)) {
      if (project != own) seed_lists_->push_back(project_seeds(db_, project));
    }
    for (const auto& seeds : *seed_lists_) has_seeds_ = has_seeds_ || !seeds->empty();
  }
  // Every model path is asked for as a seed first: without seeds, that costs no memo entry.
  if (!has_seeds_) return nullptr;
  if (auto known = seeds_.find(joined_path); known != seeds_.end()) return known->second;
  std::shared_ptr<const ColumnItems>& answer = seeds_[std::string(joined_path)];
  for (const auto& seeds : *seed_lists_) {
    for (const core::SeedInfo& seed : *seeds) {
      if (joined_parts(seed.parts) != joined_path) continue;
      auto columns = std::make_shared<ColumnItems>();
      columns->reserve(seed.columns.size());
      for (const core::SeedColumn& column : seed.columns) {
        columns->emplace_back(column.name, ExprType{column.data_type, true});
      }
      answer = std::move(columns);
      return answer;
    }
  }
  return answer;
}

std::optional<ColumnItems> DatabaseScopeCallbacks::function_walk_entry(
    const parser::QuilmPathCall& call, const TypeContext& caller) const {
  return table_call_columns(db_, workspace_, call, &caller);
}

bool DatabaseScopeCallbacks::is_table_function_call(const parser::QuilmPathCall& call) const {
  const std::vector<std::string_view> segments = call.segments();
  if (segments.empty()) return false;
  const std::shared_ptr<const std::optional<types::FunctionSig>> found =
      resolve_function(db_, workspace_, std::string(segments.back()));
  if (!*found) return false;
  const types::FunctionSig& signature = **found;
  return signature.ret && *signature.ret &&
         std::holds_alternative<types::SigType::TableExpr>(signature.ret->value().value);
}


TypeContext build_relation_scope(const Database& db, SourceFile file, Workspace workspace) {
  const std::optional<ProjectInput> project =
      find_workspace_project(db, workspace, *db.project_root(file));
  std::shared_ptr<const TypeContext> sources;
  if (project) sources = inc::fetch<SourceScopeQuery>(db, *project);
  // The models upstream first, while this file's tree is not held; the callbacks keep their
  // columns, so the FROM items below find them without joining their keys again.
  DatabaseScopeCallbacks callbacks(db, workspace, reader_home(db, file));
  {
    std::shared_ptr<const std::vector<std::string>> keys = inc::fetch<FromPathKeysQuery>(db, file);
    const std::shared_ptr<const std::vector<ModelPathArgs>> ids =
        from_path_args(db, file, workspace);
    std::vector<std::shared_ptr<const std::optional<ReaderColumns>>> memos;
    memos.reserve(ids->size());
    for (const ModelPathArgs id : *ids) memos.push_back(inc::fetch<ModelPathColumnsQuery>(db, id));
    callbacks.remember_model_paths(std::move(keys), std::move(memos));
  }
  const std::shared_ptr<const parser::Parse> parse = parse_file(db, file);
  if (!parser::File::cast(parse->root())) return TypeContext();
  const std::shared_ptr<const ModelScopeOutline> outline = scope_outline(db, file);
  // A helper reading ahead of the typing built the tree on another processor: cold in this one's
  // caches. Asked for at once, its lines arrive side by side instead of one miss at a time as the
  // typing walks them.
  parse->tree->prefetch(kPrefetchedTreeBytes);

  // Sources enter first, so CTEs and subqueries see their columns too.
  TypeContext scope = sources ? *sources : TypeContext();
  if (outline->has_query && calls_quilm_function(*parse)) {
    scope.add_functions(workspace_function_scope(db, workspace));
  }
  return build_type_scopes(*outline, std::move(scope), callbacks);
}

RelationScopeQuery::Value RelationScopeQuery::compute(const Database& db, RelationScopeArgs args) {
  const auto [file, workspace] = db.fields(args);
  return build_relation_scope(db, file, workspace);
}

std::shared_ptr<const TypeContext> TypeContextQuery::compute(const Database& db,
                                                             TypeContextArgs args) {
  const auto [file, workspace] = db.fields(args);
  std::shared_ptr<const TypeContext> relations = relation_scope(db, file, workspace);
  const std::shared_ptr<const parser::Parse> parse = parse_file(db, file);
  if (!parser::File::cast(parse->root())) return relations;
  std::shared_ptr<const FunctionMap> functions = workspace_function_scope(db, workspace);
  if (relations->functions().size() == functions->size()) return relations;  // registered already
  auto scope = std::make_shared<TypeContext>(*relations);
  scope->add_functions(std::move(functions));
  return scope;
}

}  // namespace quilm::checks
