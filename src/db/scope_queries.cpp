#include "db/scope_queries.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "db/file_queries.hpp"
#include "db/function_queries.hpp"
#include "db/project_queries.hpp"

namespace quilm::db {

using namespace typing;

namespace {

// The columns of the project's source YAML files: each file's last two path segments are schema
// and table.
void register_source_files(const std::vector<core::SourceInfo>& sources, TypeContext& scope) {
  for (const core::SourceInfo& source : sources) {
    if (source.parts.size() < 2) continue;
    const std::string& schema = source.parts[source.parts.size() - 2];
    const std::string& table = source.parts.back();
    for (const core::ColumnSpec& column : source.columns) {
      scope.add_source_column(schema, table, column.name,
                              ExprType{column.data_type, column.nullable});
    }
  }
}

// Each name once, at its first place, with its last signature: what registering the lists in order
// gives.
FunctionMap merged_functions(const std::vector<std::shared_ptr<const FunctionSigList>>& lists) {
  FunctionMap in_scope;
  for (const auto& list : lists) {
    for (const types::FunctionSig& sig : *list) in_scope.insert_or_assign(sig.name, sig);
  }
  return in_scope;
}

// The quilm.functions calls among the FROM and JOIN items of the outline (each CTE's, then the
// query's), by the function's name.
void called_functions(const ModelScopeOutline& outline, std::vector<std::string>& functions) {
  auto read = [&](const std::vector<FromItem>& items) {
    for (const FromItem& item : items) {
      if (item.kind == FromItem::Kind::PathCall && !item.name.empty())
        functions.emplace_back(item.name);
    }
  };
  for (const CteOutline& cte : outline.ctes) read(cte.from);
  read(outline.from);
}

// What the body of the function that `name` resolves to reads: the models its path references
// name, and the functions it calls.
void function_body_reads(const Database& db, Workspace workspace, const std::string& name,
                         std::vector<std::optional<SourceFile>>& models,
                         std::vector<std::string>& functions) {
  const std::shared_ptr<const FunctionFileIndex> index =
      inc::fetch<FunctionFileIndexQuery>(db, workspace);
  const auto found = index->find(name);
  if (found == index->end()) return;
  const SourceFile file = found->second;
  const std::optional<BodyRange> body = function_body(db, file, name);
  if (!body) return;
  const auto inside = [&](parser::TextSpan span) {
    return span.start >= body->start && span.end <= body->end;
  };
  for (const PathRefLocation& ref : *model_path_refs(db, file)) {
    if (inside(parser::TextSpan(ref.start_offset, ref.end_offset)))
      models.push_back(resolve_model_path(db, workspace, file, ref.segments));
  }
  const std::shared_ptr<const parser::Parse> parse = parse_file(db, file);
  const syntax::Tree& tree = *parse->tree;
  const auto call_kind = parser::to_raw(parser::SyntaxKind::QUILM_PATH_CALL);
  for (std::uint32_t node = 0; node < tree.node_count(); ++node) {
    if (tree.node_kind(node) != call_kind) continue;
    const std::optional<parser::QuilmPathCall> call =
        parser::QuilmPathCall::cast(parser::CstNode(parse->tree, node));
    if (!call || !inside(call->range())) continue;
    const std::vector<std::string_view> segments = call->segments();
    if (!segments.empty() && !segments.back().empty()) functions.emplace_back(segments.back());
  }
}

}  // namespace

FilesByPathQuery::Value FilesByPathQuery::compute(const Database& db, Workspace workspace) {
  return sort_files_by_path(db, workspace);
}

WorkspaceFunctionScope::Value WorkspaceFunctionScope::compute(const Database& db,
                                                              Workspace workspace) {
  std::vector<std::shared_ptr<const FunctionSigList>> lists;
  for (SourceFile file : *inc::fetch<FunctionFilesByPath>(db, workspace))
    lists.push_back(file_signature_inputs(db, file));
  return merged_functions(lists);
}

SourceScopeQuery::Value SourceScopeQuery::compute(const Database& db, ProjectInput project) {
  TypeContext scope;
  const std::shared_ptr<const std::vector<core::SourceInfo>> source_files =
      project_sources(db, project);
  if (!source_files->empty()) {
    register_source_files(*source_files, scope);
  } else {
    register_declared_sources(sources_config(db, project)->sources, scope);
  }
  return scope;
}

ScopeOutlineQuery::Value ScopeOutlineQuery::compute(const Database& db, SourceFile file) {
  return read_model_scope_outline(parse_file(db, file)->root());
}

std::uint64_t ScopeOutlineQuery::fingerprint(const ModelScopeOutline& outline) {
  return outline.tree ? tree_fingerprint(*outline.tree) : 0;
}

FromPathKeysQuery::Value FromPathKeysQuery::compute(const Database& db, SourceFile file) {
  // Straight from the tree, without the scope outline: the warm-up reads the keys of every file,
  // most of whose outlines would be dropped unread.
  const std::shared_ptr<const parser::Parse> parse = parse_file(db, file);
  Value keys;
  for (const std::vector<std::string_view>& segments : read_model_paths(parse->root())) {
    std::string key = model_path_key(segments);
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
  }
  return keys;
}

RelationPathKeysQuery::Value RelationPathKeysQuery::compute(const Database& db, SourceFile file) {
  const std::shared_ptr<const parser::Parse> parse = parse_file(db, file);
  const syntax::Tree& tree = *parse->tree;
  using K = parser::SyntaxKind;
  // A path is read as a relation when it stands in a table reference (itself, or as a table call's
  // argument) and every subquery around it is a derived table or a CTE body, not an expression's.
  auto read_as_relation = [&](std::uint32_t index) {
    bool in_table = false;
    for (std::uint32_t up = tree.node_parent(index); up != syntax::kNoIndex;
         up = tree.node_parent(up)) {
      const K kind = parser::from_raw(tree.node_kind(up));
      if (kind == K::TABLE_REF) in_table = true;
      if (kind != K::SUBQUERY) continue;
      const std::uint32_t holder = tree.node_parent(up);
      if (holder == syntax::kNoIndex) return false;
      const K held_by = parser::from_raw(tree.node_kind(holder));
      if (held_by != K::TABLE_REF && held_by != K::CTE) return false;
    }
    return in_table;
  };
  const auto path_ref = parser::to_raw(K::QUILM_PATH_REF);
  Value keys;
  for (std::uint32_t index = 0; index < tree.node_count(); ++index) {
    if (tree.node_kind(index) != path_ref || !read_as_relation(index)) continue;
    const std::optional<parser::QuilmPathRef> ref =
        parser::QuilmPathRef::cast(parser::CstNode(parse->tree, index));
    if (!ref) continue;
    const std::vector<std::string_view> segments = ref->segments();
    if (segments.empty()) continue;
    std::string key = model_path_key(segments);
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
  }
  return keys;
}

FromPathArgsQuery::Value FromPathArgsQuery::compute(const Database& db, FromPathArgs args) {
  const auto [file, workspace] = db.fields(args);
  const std::shared_ptr<const std::vector<std::string>> keys =
      inc::fetch<FromPathKeysQuery>(db, file);
  Value ids;
  ids.reserve(keys->size());
  for (const std::string& key : *keys) ids.push_back(model_path_args(db, workspace, file, key));
  return ids;
}

ModelOnCycleQuery::Value ModelOnCycleQuery::compute(const Database& db, ModelOnCycleArgs args) {
  const auto [file, workspace] = db.fields(args);
  // Depth first from the model's own paths, each model and each function entered once: the walk
  // ends at the model itself or when every model upstream has been seen. A table function's body
  // is read through as the models it reads.
  std::vector<SourceFile> pending{file};
  std::unordered_set<SourceFile> seen;
  std::vector<std::string> calls;
  std::unordered_set<std::string> called;
  std::vector<std::optional<SourceFile>> upstream;
  while (!pending.empty() || !calls.empty()) {
    upstream.clear();
    if (!calls.empty()) {
      const std::string function = std::move(calls.back());
      calls.pop_back();
      std::vector<std::string> inner;
      function_body_reads(db, workspace, function, upstream, inner);
      for (std::string& name : inner) {
        if (called.insert(name).second) calls.push_back(std::move(name));
      }
    } else {
      const SourceFile model = pending.back();
      pending.pop_back();
      for (const std::string& key : *inc::fetch<RelationPathKeysQuery>(db, model)) {
        upstream.push_back(
            *inc::fetch<ResolveModelPath>(db, model_path_args(db, workspace, model, key)));
      }
      for (const std::string& name : *inc::fetch<FromTableNamesQuery>(db, model))
        upstream.push_back(resolve_ref(db, workspace, name));
      std::vector<std::string> inner;
      called_functions(*scope_outline(db, model), inner);
      for (std::string& name : inner) {
        if (called.insert(name).second) calls.push_back(std::move(name));
      }
    }
    for (const std::optional<SourceFile>& read : upstream) {
      if (!read) continue;
      if (*read == file) return true;
      if (seen.insert(*read).second) pending.push_back(*read);
    }
  }
  return false;
}

FromTableNamesQuery::Value FromTableNamesQuery::compute(const Database& db, SourceFile file) {
  const std::shared_ptr<const ModelScopeOutline> outline = scope_outline(db, file);
  Value names;
  auto read = [&](const std::vector<FromItem>& items) {
    for (const FromItem& item : items) {
      if (item.kind != FromItem::Kind::TableName) continue;
      const bool cte = std::any_of(outline->ctes.begin(), outline->ctes.end(),
                                   [&](const CteOutline& c) { return c.name == item.name; });
      if (cte || std::find(names.begin(), names.end(), item.name) != names.end()) continue;
      names.emplace_back(item.name);
    }
  };
  for (const CteOutline& cte : outline->ctes) read(cte.from);
  read(outline->from);
  return names;
}

}  // namespace quilm::db
