#include "checks/call_services.hpp"

#include <memory>
#include <span>
#include <string>
#include <utility>

#include "base/text.hpp"
#include "typing/expr_typing.hpp"
#include "typing/output_columns.hpp"
#include "checks/workspace_functions.hpp"
#include "core/project_discovery.hpp"
#include "db/file_queries.hpp"
#include "db/function_queries.hpp"
#include "checks/model_schemas.hpp"
#include "db/path_resolution.hpp"
#include "db/project_queries.hpp"
#include "checks/type_context_query.hpp"
#include "functions/call_graph_steps.hpp"
#include "functions/cte_context.hpp"
#include "functions/splice_contexts.hpp"
#include "parser/fenced_blocks.hpp"
#include "parser/syntax_kind.hpp"
#include "types/builtins.hpp"

namespace quilm::checks {

using namespace db;
using namespace typing;
using namespace functions;  // the function definitions the checks run

namespace {

using parser::SyntaxKind;
using parser::to_raw;

std::string joined(const std::vector<std::string_view>& segments) {
  std::string out;
  for (std::string_view segment : segments) {
    if (!out.empty()) out += "_";
    out += segment;
  }
  return out;
}

// A copy of the columns a lookup shares, for answers that outlive it.
std::optional<ColumnItems> owned(const std::shared_ptr<const ColumnItems>& columns) {
  if (!columns) return std::nullopt;
  return *columns;
}

ColumnItems schema_columns(const ResolvedSchema& schema) {
  ColumnItems columns;
  columns.reserve(schema.columns.size());
  for (const ResolvedColumn& column : schema.columns)
    columns.emplace_back(column.name(), column.type().value_or(shared_unknown_type()));
  return columns;
}

// The definitions of `name` among the root's children, in file order.
std::vector<parser::QuilmDefine> definitions_named(const parser::CstNode& root,
                                                   std::string_view name) {
  std::vector<parser::QuilmDefine> found;
  for (const parser::CstNode& child : root.children()) {
    const std::optional<parser::QuilmDefine> define = parser::QuilmDefine::cast(child);
    if (define && define->name() == name) found.push_back(*define);
  }
  return found;
}

// The columns of the relation a bare name stands for in the caller's scope, alias resolved; none
// when it names none or one whose columns are unknown.
std::optional<ColumnItems> caller_relation_columns(const TypeContext& caller,
                                                   std::string_view name) {
  const std::string_view relation = caller.alias_target(name).value_or(name);
  if (caller.opaque_relations().contains(relation)) return std::nullopt;
  ColumnItems columns;
  for (const ScopeColumn& column : caller.columns_of(relation))
    columns.emplace_back(std::string(column.name), *column.type);
  if (columns.empty()) return std::nullopt;
  return columns;
}

// What the services read, fetched once per run of checks. The scope callbacks remember the model
// and seed columns they answer, and the masked texts of defining files are made once.
struct ServiceEnvironment {
  const Database& db;
  Workspace workspace;
  std::shared_ptr<const FunctionFileIndex> first_files;  // a name's first file, by path
  std::shared_ptr<const FunctionNameSet> cycles;
  DatabaseScopeCallbacks lookups;
  mutable std::map<SourceFile, std::shared_ptr<const std::string>> masked_texts;
  // Each defining file's definitions by name, in file order, read once per file: a chain of N
  // functions in one file looks up N bodies, and a scan of the file per lookup costs N squared.
  struct DefinitionsByName {
    std::shared_ptr<const parser::Parse> parse;  // keeps the nodes' tree
    std::map<std::string, std::vector<parser::QuilmDefine>, std::less<>> by_name;
  };
  mutable std::map<SourceFile, DefinitionsByName> definitions;
  // Whether a name is defined where the segments before it say, by the path as written: a model
  // calls the same few functions thousands of times, and each answer reads paths apart.
  mutable std::map<std::string, bool, std::less<>> namespace_answers;

  ServiceEnvironment(const Database& database, Workspace ws, SourceFile calling_file)
      : db(database),
        workspace(ws),
        first_files(inc::fetch<FunctionFileIndexQuery>(database, ws)),
        cycles(function_call_cycle_fn_ids(database, ws)),
        lookups(database, ws, reader_home(database, calling_file)),
        home(reader_home(database, calling_file)) {}
  // The calling file's project, where its arguments' paths are read first.
  std::filesystem::path home;

  bool defines(SourceFile file, std::string_view name) const {
    for (const types::FunctionSig& signature : *file_signature_inputs(db, file)) {
      if (signature.name == name) return true;
    }
    return false;
  }
  std::optional<SourceFile> defining_file(std::string_view name) const {
    const auto found = first_files->find(name);
    if (found == first_files->end()) return std::nullopt;
    return found->second;
  }
  const std::shared_ptr<const std::string>& masked_text(SourceFile file) const {
    std::shared_ptr<const std::string>& text = masked_texts[file];
    if (!text)
      text = std::make_shared<const std::string>(parser::mask_fenced_blocks(*db.text(file)));
    return text;
  }

  std::span<const parser::QuilmDefine> definitions_in(SourceFile file,
                                                      std::string_view name) const {
    auto [entry, added] = definitions.try_emplace(file);
    DefinitionsByName& read = entry->second;
    if (added) {
      read.parse = parse_file(db, file);
      for (const parser::CstNode& child : read.parse->root().children()) {
        const std::optional<parser::QuilmDefine> define = parser::QuilmDefine::cast(child);
        if (!define) continue;
        if (const std::optional<std::string_view> defined = define->name())
          read.by_name[std::string(*defined)].push_back(*define);
      }
    }
    const auto found = read.by_name.find(name);
    if (found == read.by_name.end()) return {};
    return found->second;
  }

  std::optional<TransparentBody> body_of(const types::FunctionSig& signature) const {
    if (signature.is_extern || cycles->contains(signature.name)) return std::nullopt;
    const std::optional<SourceFile> file = defining_file(signature.name);
    if (!file) return std::nullopt;
    for (const parser::QuilmDefine& define : definitions_in(*file, signature.name)) {
      const std::optional<parser::DefineBody> body = define.body();
      if (!body) continue;
      if (const std::optional<parser::SelectStmt> select = body->select_stmt())
        return TransparentBody{masked_text(*file), true, select->syntax()};
      if (const std::optional<parser::Expression> expr = body->first_expr())
        return TransparentBody{masked_text(*file), false, expr->syntax()};
    }
    return std::nullopt;
  }

  std::optional<ExprType> default_type(const types::FunctionSig& signature,
                                       std::string_view param_name) const {
    const std::optional<SourceFile> file = defining_file(signature.name);
    if (!file) return std::nullopt;
    for (const parser::QuilmDefine& define : definitions_in(*file, signature.name)) {
      const std::optional<parser::ParamList> params = define.param_list();
      if (!params) continue;
      for (const parser::CstNode& param : params->syntax().children()) {
        if (param.kind() != to_raw(SyntaxKind::PARAM)) continue;
        if (parser::first_ident_text(param) != param_name) continue;
        const std::optional<parser::CstNode> value =
            parser::child_of_kind(param, SyntaxKind::DEFAULT_VALUE);
        const std::optional<parser::Expression> expr =
            value ? parser::first_expr(*value) : std::nullopt;
        if (!expr) return std::nullopt;
        return infer_expr_type(*expr, TypeContext());
      }
    }
    return std::nullopt;
  }

  // A source path's declared table, in the project that resolved it.
  std::optional<ColumnItems> source_table_columns(const ResolvedPath& resolved) const {
    const std::vector<std::string>& segments = resolved.segments;
    const std::string& source = segments[segments.size() - 2];
    const std::string& table = segments.back();
    for (const core::SourceDef& def : sources_config(db, resolved.project)->sources) {
      if (def.name != source) continue;
      for (const core::SourceTableDef& declared : def.tables) {
        if (declared.name != table) continue;
        ColumnItems columns;
        for (const core::SourceColumnDef& column : declared.columns) {
          columns.emplace_back(
              column.name, ExprType{column.data_type.value_or(types::SqlType::Unknown{}), true});
        }
        return columns;
      }
    }
    return std::nullopt;
  }

  std::optional<ColumnItems> table_argument(const parser::Expression& argument,
                                            const TypeContext& caller) const {
    for (const parser::CstNode& node : argument.syntax().preorder()) {
      const std::optional<parser::QuilmPathRef> ref = parser::QuilmPathRef::cast(node);
      if (!ref) continue;
      std::vector<std::string> segments;
      for (std::string_view segment : ref->segments()) segments.emplace_back(segment);
      const std::optional<ResolvedPath> resolved = resolve_quilm_path(db, workspace, home, segments);
      if (!resolved) continue;
      switch (resolved->kind) {
        case PathKind::ModelPath: {
          if (!resolved->file) break;
          ColumnItems columns =
              schema_columns(*resolved_model_schema(db, *resolved->file, workspace));
          if (!columns.empty()) return columns;
          break;
        }
        case PathKind::SeedPath:
          if (const auto columns = lookups.seed_columns_by_name(joined(ref->segments())))
            return *columns;
          break;
        case PathKind::SourcePath:
          if (segments.size() >= 3) {
            if (std::optional<ColumnItems> columns = source_table_columns(*resolved))
              return columns;
          }
          break;
        case PathKind::FunctionFile:
        case PathKind::TestModel:
          return std::nullopt;
      }
    }
    for (const parser::CstNode& node : argument.syntax().preorder()) {
      const std::optional<parser::Subquery> subquery = parser::Subquery::cast(node);
      if (!subquery) continue;
      if (const std::optional<parser::SelectStmt> select = subquery->select_stmt()) {
        ColumnItems columns = select_output_columns(*select, caller);
        if (!columns.empty()) return columns;
      }
    }
    const std::string_view name = trim_unicode(argument.text());
    if (!name.empty() && caller.is_cte(name)) {
      ColumnItems columns;
      for (const ScopeColumn& column : caller.relation_columns(name))
        columns.emplace_back(std::string(column.name), *column.type);
      if (!columns.empty()) return columns;
    }
    // A table the caller reads, or a table parameter of the body that calls: one handed on.
    if (!name.empty()) return caller_relation_columns(caller, name);
    return std::nullopt;
  }

  std::optional<ColumnItems> path_columns(const parser::TableRef& table) const {
    const std::optional<parser::QuilmPathRef> ref = table.path_ref();
    if (!ref) return std::nullopt;
    const std::vector<std::string_view> segments = ref->segments();
    if (segments.empty()) return std::nullopt;
    if (const ModelColumns model = lookups.model_columns_by_path(segments)) return model.columns.copy();
    return owned(lookups.seed_columns_by_name(joined(segments)));
  }

  // The file's directory below its project root, the first scan path leading it removed.
  bool lies_in_namespace(SourceFile file, std::span<const std::string> segments) const {
    const std::vector<std::string> path = core::path_components(db.path(file)->parent_path());
    const std::vector<std::string> root = core::path_components(*db.project_root(file));
    if (path.size() < root.size() || !std::equal(root.begin(), root.end(), path.begin()))
      return false;
    std::vector<std::string> rest(path.begin() + static_cast<std::ptrdiff_t>(root.size()),
                                  path.end());
    const std::optional<ProjectInput> project =
        find_workspace_project(db, workspace, *db.project_root(file));
    if (project) {
      if (const auto scan_paths = project_scan_paths(db, *project); *scan_paths) {
        for (const std::string& scan : **scan_paths) {
          const std::vector<std::string> prefix = core::path_components(scan);
          if (prefix.size() <= rest.size() &&
              std::equal(prefix.begin(), prefix.end(), rest.begin())) {
            rest.erase(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(prefix.size()));
            break;
          }
        }
      }
    }
    return std::equal(rest.begin(), rest.end(), segments.begin(), segments.end());
  }

  bool in_namespace(std::span<const std::string> segments, std::string_view name) const {
    std::string key(name);
    for (const std::string& segment : segments) key.append("\n").append(segment);
    if (const auto found = namespace_answers.find(key); found != namespace_answers.end())
      return found->second;
    const bool answer = reads_in_namespace(segments, name);
    namespace_answers.emplace(std::move(key), answer);
    return answer;
  }
  // The first defining file decides at once when it lies there; only otherwise are the others
  // looked for.
  bool reads_in_namespace(std::span<const std::string> segments, std::string_view name) const {
    const std::optional<SourceFile> first = defining_file(name);
    if (!first) return false;
    if (lies_in_namespace(*first, segments)) return true;
    for (SourceFile file : files_by_path(db, workspace)) {
      if (file != *first && defines(file, name) && lies_in_namespace(file, segments)) return true;
    }
    return false;
  }
};

// The nearest definition around a node, if any.
std::optional<parser::CstNode> enclosing_definition(const parser::CstNode& node) {
  for (std::optional<parser::CstNode> up = node.parent(); up; up = up->parent()) {
    if (parser::kind_of(*up) == SyntaxKind::QUILM_DEFINE) return up;
  }
  return std::nullopt;
}

// The scope of the calls in a definition's body, in its own file: the file's, with each table
// parameter of the definition (its first signature in the file) a relation whose columns are not
// known there, so a parameter handed on to another table function is a table, not an empty one.
TypeContext definition_body_scope(const TypeContext& file_scope, const parser::CstNode& node,
                                  const FunctionSigList& signatures) {
  TypeContext scope = file_scope;
  const std::optional<parser::QuilmDefine> define = parser::QuilmDefine::cast(node);
  const std::optional<std::string_view> name = define ? define->name() : std::nullopt;
  if (!name) return scope;
  for (const types::FunctionSig& signature : signatures) {
    if (signature.name != *name) continue;
    for (const types::FunctionParam& param : signature.params) {
      if (param.name.empty() || !param.type || !*param.type ||
          !std::holds_alternative<types::SigType::TableExpr>(param.type->value().value))
        continue;
      scope.add_opaque_relation(param.name);
      scope.add_alias(param.name, param.name);
    }
    break;
  }
  return scope;
}

}  // namespace

CallCheckerCallbacks workspace_call_services(const Database& db, Workspace workspace,
                                             SourceFile calling_file, CallServiceSet set) {
  auto env = std::make_shared<const ServiceEnvironment>(db, workspace, calling_file);
  CallCheckerCallbacks callbacks;
  callbacks.resolve_function_sig = [env](std::string_view name) {
    return *resolve_function(env->db, env->workspace, std::string(name));
  };
  callbacks.builtin_signature = [](std::string_view name) {
    return types::builtin_signature(name);
  };
  callbacks.unify_types = [](const types::SqlType& a, const types::SqlType& b) {
    return unify_cloned(a, b);
  };
  callbacks.transparent_body_of = [env](const types::FunctionSig& signature) {
    return env->body_of(signature);
  };
  callbacks.defining_file_of =
      [env](const types::FunctionSig& signature) -> std::optional<std::filesystem::path> {
    const std::optional<SourceFile> file = env->defining_file(signature.name);
    if (!file) return std::nullopt;
    return *env->db.path(*file);
  };
  callbacks.param_default_type = [env](const types::FunctionSig& signature,
                                       std::string_view param) {
    return env->default_type(signature, param);
  };
  callbacks.function_path_matches = [env](std::span<const std::string> segments,
                                          std::string_view name) {
    return env->in_namespace(segments, name);
  };
  if (set == CallServiceSet::Full) {
    callbacks.table_arg_columns = [env](const parser::Expression& argument,
                                        const TypeContext& caller) {
      return env->table_argument(argument, caller);
    };
    callbacks.path_call_columns = [env](const parser::TableRef& table) {
      return env->path_columns(table);
    };
  }
  callbacks.calling_file = *db.path(calling_file);
  return callbacks;
}

std::vector<Diagnostic> check_model_function_calls(const Database& db, Workspace workspace,
                                                   SourceFile file) {
  const std::shared_ptr<const parser::Parse> parse = parse_file(db, file);
  // Most files call no function: they are told by the node kinds alone, without a walk.
  if (!parser::tree_holds_kind(*parse->tree, parser::SyntaxKind::QUILM_PATH_CALL)) return {};
  const parser::CstNode root = parse->root();
  NameSet fragment_functions;
  fragment_function_names(db, file, root, fragment_functions);
  const std::vector<parser::QuilmPathCall> calls = function_call_nodes(root, fragment_functions);
  if (calls.empty()) return {};
  // The file's scope holds every function of the workspace already.
  const std::shared_ptr<const TypeContext> scope = type_context(db, file, workspace);
  // The tree's text is the file's text with its fenced blocks masked, which keeps every line as
  // it is: the file's own index counts.
  const std::string_view text = root.text();
  const CallCheckerCallbacks callbacks =
      workspace_call_services(db, workspace, file, CallServiceSet::Full);
  const std::shared_ptr<const FunctionSigList> signatures = file_signature_inputs(db, file);
  std::optional<parser::CstNode> body_of;  // the definition whose body `body_scope` is for
  TypeContext body_scope;
  std::vector<Diagnostic> diagnostics;
  for (const parser::QuilmPathCall& call : calls) {
    const std::optional<parser::CstNode> define = enclosing_definition(call.syntax());
    if (define && define != body_of) {
      body_of = define;
      body_scope = definition_body_scope(*scope, *define, *signatures);
    }
    std::vector<Diagnostic> found =
        check_function_call(call, define ? body_scope : *scope, text, callbacks);
    diagnostics.insert(diagnostics.end(), std::make_move_iterator(found.begin()),
                       std::make_move_iterator(found.end()));
  }
  return diagnostics;
}

CallCheckOperation run_call_checker_closure(const Database& db, Workspace workspace,
                                            SourceFile file) {
  CallCheckerCallbacks callbacks =
      workspace_call_services(db, workspace, file, CallServiceSet::Body);
  return check_function_call_closure(std::move(callbacks));
}

std::optional<ColumnItems> table_ref_columns(const Database& db, Workspace workspace,
                                             const parser::TableRef& table) {
  if (const std::optional<parser::QuilmPathCall> call = table.path_call())
    return table_call_columns(db, workspace, *call);
  const std::optional<parser::QuilmPathRef> ref = table.path_ref();
  if (!ref) return std::nullopt;
  const std::vector<std::string_view> segments = ref->segments();
  if (segments.empty()) return std::nullopt;
  // A body's tables and a call's arguments reach no file here: read in workspace order.
  const DatabaseScopeCallbacks lookups(db, workspace, {});
  if (const ModelColumns model = lookups.model_columns_by_path(segments)) return model.columns.copy();
  return owned(lookups.seed_columns_by_name(joined(segments)));
}

namespace {

// The columns of the table calls met while one call's columns are worked out, by function and by
// what its parameters were bound to: nested calls shaped like a diamond are typed once each.
// An entry is made before the call's body is typed, so a call met again inside its own expansion
// (a function defined twice, whose first body in workspace order calls it) finds none instead of
// recursing.
using TableCallCache = std::map<std::string, std::optional<ColumnItems>, std::less<>>;

// `caller`: the scope of the query whose FROM clause holds the call, when known.
std::optional<ColumnItems> cached_table_call_columns(const Database& db, Workspace workspace,
                                                     const parser::QuilmPathCall& call,
                                                     TableCallCache& cache,
                                                     const TypeContext* caller);

std::optional<ColumnItems> cached_table_ref_columns(const Database& db, Workspace workspace,
                                                    const parser::TableRef& table,
                                                    TableCallCache& cache,
                                                    const TypeContext& caller) {
  if (const std::optional<parser::QuilmPathCall> call = table.path_call())
    return cached_table_call_columns(db, workspace, *call, cache, &caller);
  return table_ref_columns(db, workspace, table);
}

std::string column_list_key(const ColumnItems& columns) {
  std::string key = "{";
  for (const auto& [name, type] : columns)
    key += name + ":" + type.ty.to_sql_string() + (type.nullable ? "?," : ",");
  return key + "}";
}

// The columns of a table argument of a table call: a nested call's, else the model or seed of the
// first path reference that names one, else the relation its name stands for in the calling body.
std::optional<ColumnItems> table_call_argument(const Database& db, Workspace workspace,
                                               const parser::Expression& argument,
                                               TableCallCache& cache, const TypeContext* caller) {
  for (const parser::CstNode& node : argument.syntax().preorder()) {
    if (const std::optional<parser::QuilmPathCall> call = parser::QuilmPathCall::cast(node))
      return cached_table_call_columns(db, workspace, *call, cache, caller);
  }
  // A body's tables and a call's arguments reach no file here: read in workspace order.
  const DatabaseScopeCallbacks lookups(db, workspace, {});
  for (const parser::CstNode& node : argument.syntax().preorder()) {
    const std::optional<parser::QuilmPathRef> ref = parser::QuilmPathRef::cast(node);
    if (!ref) continue;
    const std::vector<std::string_view> segments = ref->segments();
    if (segments.empty()) continue;
    if (const ModelColumns model = lookups.model_columns_by_path(segments)) return model.columns.copy();
    if (const auto columns = lookups.seed_columns_by_name(joined(segments))) return *columns;
  }
  const std::string_view name = trim_unicode(argument.text());
  if (caller && !name.empty()) return caller_relation_columns(*caller, name);
  return std::nullopt;
}

// The body's FROM and JOIN items: one naming a TableExpr parameter takes that parameter's
// relation, any other the columns the workspace gives it, under its alias or name.
void register_table_refs(const Database& db, Workspace workspace, TypeContext& scope,
                         const parser::SelectStmt& body, const types::FunctionSig& signature,
                         TableCallCache& cache) {
  const std::optional<parser::FromClause> from = body.from_clause();
  if (!from) return;
  for (const parser::TableRef& table : from->table_refs()) {
    const std::optional<std::string_view> first = parser::first_ident_text(table.syntax());
    const std::optional<std::string_view> alias = table.alias();
    if (first && !table.path_ref() && !table.path_call()) {
      bool is_table_param = false;
      for (const types::FunctionParam& param : signature.params) {
        if (param.name != *first || !param.type || !*param.type) continue;
        is_table_param =
            std::holds_alternative<types::SigType::TableExpr>(param.type->value().value);
      }
      if (is_table_param) {
        if (alias && *alias != *first) scope.add_alias(*alias, *first);
        continue;
      }
    }
    const std::optional<ColumnItems> columns =
        cached_table_ref_columns(db, workspace, table, cache, scope);
    if (!columns) continue;
    std::string name;
    if (alias) {
      name = *alias;
    } else if (const std::optional<parser::QuilmPathRef> ref = table.path_ref()) {
      const auto segments = ref->segments();
      if (!segments.empty()) name = segments.back();
    } else if (const std::optional<parser::QuilmPathCall> call = table.path_call()) {
      const auto segments = call->segments();
      if (!segments.empty()) name = segments.back();
    } else if (first) {
      name = *first;
    }
    if (!name.empty()) scope.add_relation(name, *columns);
  }
}

std::optional<ColumnItems> cached_table_call_columns(const Database& db, Workspace workspace,
                                                     const parser::QuilmPathCall& call,
                                                     TableCallCache& cache,
                                                     const TypeContext* caller) {
  const std::vector<std::string_view> segments = call.segments();
  if (segments.empty()) return std::nullopt;
  const std::string name(segments.back());
  if (function_call_cycle_fn_ids(db, workspace)->contains(name)) return std::nullopt;
  const std::shared_ptr<const std::optional<types::FunctionSig>> found =
      resolve_function(db, workspace, name);
  if (!*found) return std::nullopt;
  const types::FunctionSig& signature = **found;
  if (!signature.ret || !*signature.ret ||
      !std::holds_alternative<types::SigType::TableExpr>(signature.ret->value().value))
    return std::nullopt;

  std::optional<parser::SelectStmt> body;
  for (SourceFile file : *db.files(workspace)) {
    bool defines = false;
    for (const types::FunctionSig& sig : *file_signature_inputs(db, file))
      defines = defines || sig.name == name;
    if (!defines) continue;
    const std::shared_ptr<const parser::Parse> parse = parse_file(db, file);
    for (const parser::QuilmDefine& define : definitions_named(parse->root(), name)) {
      if (const std::optional<parser::DefineBody> define_body = define.body())
        body = define_body->select_stmt();
      if (body) break;
    }
    if (body) break;
  }
  if (!body) return std::nullopt;

  std::map<std::string, parser::Expression, std::less<>> arguments;
  if (const std::optional<parser::ArgList> list = call.arg_list()) {
    const std::vector<parser::Expression> positional = list->positional_args();
    for (std::size_t i = 0; i < positional.size() && i < signature.params.size(); ++i)
      arguments.insert_or_assign(signature.params[i].name, positional[i]);
    for (const parser::NamedParam& named :
         parser::children_as<parser::NamedParam>(list->syntax())) {
      const std::optional<std::string_view> param = named.name();
      const std::optional<parser::Expression> expr = named.first_expr();
      if (param && expr) arguments.insert_or_assign(std::string(*param), *expr);
    }
  }

  TypeContext scope;
  std::string key = name + "(";
  for (const types::FunctionParam& param : signature.params) {
    if (param.name.empty()) continue;
    const types::SigType* sort = param.type && *param.type ? &param.type->value() : nullptr;
    if (sort && std::holds_alternative<types::SigType::TableExpr>(sort->value)) {
      const auto argument = arguments.find(param.name);
      if (argument == arguments.end()) continue;
      if (std::optional<ColumnItems> columns =
              table_call_argument(db, workspace, argument->second, cache, caller)) {
        key += param.name + column_list_key(*columns) + ";";
        scope.add_relation(param.name, *columns);
      }
      continue;
    }
    types::SqlType type = types::SqlType::Unknown{};
    if (const auto* expr = sort ? std::get_if<types::SigType::Expr>(&sort->value) : nullptr) {
      if (const auto* concrete =
              std::get_if<types::TypeConstraint::Concrete>(&expr->constraint.value))
        type = concrete->type;
    }
    key += param.name + ":" + type.to_sql_string() + ";";
    scope.add_local_column(param.name, ExprType{std::move(type), true});
  }
  if (const auto known = cache.find(key); known != cache.end()) return known->second;
  cache.emplace(key, std::nullopt);
  scope.add_functions(workspace_function_scope(db, workspace));
  TypeContext extended = query_body_context(*body, scope).context;
  register_table_refs(db, workspace, extended, *body, signature, cache);
  std::optional<ColumnItems> columns = expanded_select_columns(*body, extended);
  cache.insert_or_assign(key, columns);
  return columns;
}

}  // namespace

std::optional<ColumnItems> table_call_columns(const Database& db, Workspace workspace,
                                              const parser::QuilmPathCall& call,
                                              const TypeContext* caller) {
  TableCallCache cache;
  return cached_table_call_columns(db, workspace, call, cache, caller);
}

}  // namespace quilm::checks
