/*
 * Resolves which model file a dotted path or table reference reads, and finds the relations and
 * CTEs that SQL names point at. ModelResolver memoises each resolution by the reader's home and
 * the segments, failures included, so repeated lookups in one request run the path rule once.
 * model_references walks every workspace file's memoised path references through that resolver. It
 * matches them by resolved model, or by spelling and project when the path names no model. The
 * free functions climb a node's ancestors to find the FROM table, WITH clause or argument list
 * that decides what a name reads.
 */
#include "features/model_resolution.hpp"

#include "base/text.hpp"
#include "db/file_queries.hpp"
#include "db/path_resolution.hpp"
#include "features/occurrences.hpp"
#include "features/request_frame.hpp"
#include "syntax/cursor.hpp"

namespace quilm::features {

// Starts from each identifier token spelled like the qualifier, in any ASCII case, and climbs to
// the nearest table reference above it. Tokens with no table reference above them are ignored, and
// the earliest named reference in preorder wins.
std::optional<parser::TableRef> first_table_named(const parser::CstNode& root,
                                                  std::string_view qualifier) {
  std::optional<parser::TableRef> first;
  for (const parser::CstNode& parent :
       syntax::parents_of_tokens_spelled(root, parser::to_raw(parser::SyntaxKind::IDENT),
                                         qualifier, {}, syntax::Spelling::AnyAsciiCase)) {
    // The reference the token belongs to: the nearest one above it.
    for (std::optional<parser::CstNode> up = parent; up; up = up->parent()) {
      const std::optional<parser::TableRef> table = parser::TableRef::cast(*up);
      if (!table) continue;
      if (qualifier_names(*table, qualifier) &&
          (!first || precedes_in_preorder(table->syntax(), first->syntax())))
        first = table;
      // Only the nearest reference is judged; a token belonging to an inner reference never counts
      // for one further out.
      break;
    }
  }
  return first;
}

// Example: `quilm.models.orders o` gives "o", `quilm.models.orders` gives "orders", and a plain
// `t` gives "t".
std::optional<std::string_view> relation_name(const parser::TableRef& table) {
  if (auto alias = table.alias()) return alias;
  if (auto path = table.path_ref()) {
    const std::vector<std::string_view> segments = path->segments();
    // A path with no segments gives none rather than falling through to the first identifier.
    if (!segments.empty()) return segments.back();
    return std::nullopt;
  }
  if (table.has_function_call() || table.subquery()) return std::nullopt;
  return parser::first_ident_text(table.syntax());
}

std::optional<parser::TableRef> relation_read_by(const parser::CstNode& node,
                                                 const parser::ColumnRef& ref) {
  // Climbs outward through the SELECT statements that have a FROM clause. A qualified name tries
  // each enclosing statement in turn, so a correlated `outer_t.c` finds the outer table.
  for (const parser::CstNode& up : node.ancestors()) {
    auto statement = parser::SelectStmt::cast(up);
    if (!statement) continue;
    auto from = statement->from_clause();
    if (!from) continue;
    const std::vector<parser::TableRef> tables = from->table_refs();
    if (!ref.qualifier) {
      // A bare name is settled by the innermost statement: one table is read, two or more are
      // ambiguous and give none without looking further out.
      if (tables.size() == 1) return tables.front();
      return std::nullopt;
    }
    for (const parser::TableRef& table : tables) {
      const std::optional<std::string_view> named = relation_name(table);
      if (named && ascii_equal_ignoring_case(*named, *ref.qualifier)) return table;
    }
  }
  return std::nullopt;
}

namespace {

// Searches the WITH clauses from the innermost outward, and within a clause the CTEs in order, so
// the nearest definition of a name wins.
std::optional<parser::Cte> cte_around(const parser::CstNode& from, std::string_view name) {
  for (const parser::CstNode& up : from.ancestors()) {
    auto statement = parser::SelectStmt::cast(up);
    auto with = statement ? statement->with_clause() : std::nullopt;
    if (!with) continue;
    for (const parser::Cte& cte : with->ctes()) {
      // No engine tells unquoted `W` from `w`.
      const std::optional<std::string_view> defined = cte.name();
      if (defined && ascii_equal_ignoring_case(*defined, name)) return cte;
    }
  }
  return std::nullopt;
}

}  // namespace

// Only an expression that is a bare, unqualified column reference qualifies. A SELECT or subquery
// met before any table reference ends the search, so a name in a subquery's WHERE is never read as
// a CTE.
std::optional<parser::Cte> cte_read_by_argument(const parser::CstNode& node) {
  if (parser::kind_of(node) != parser::SyntaxKind::EXPRESSION) return std::nullopt;
  const std::optional<parser::ColumnRef> ref = parser::column_ref_of(node);
  if (!ref || ref->qualifier) return std::nullopt;
  bool in_arguments = false;
  for (const parser::CstNode& up : node.ancestors()) {
    if (parser::ArgList::cast(up)) in_arguments = true;
    // An argument list passed on the way up marks the expression as a table function's argument.
    // Reaching the table reference without one, as for a name elsewhere in the reference, gives
    // none.
    if (parser::TableRef::cast(up)) return in_arguments ? cte_around(up, ref->name) : std::nullopt;
    if (parser::SelectStmt::cast(up) || parser::Subquery::cast(up)) return std::nullopt;
  }
  return std::nullopt;
}

std::optional<parser::Cte> cte_read_by(const parser::TableRef& table) {
  // A path, a table function or a subquery reads no CTE; only a plain name's first identifier is
  // looked up.
  if (table.path_ref() || table.has_function_call() || table.subquery()) return std::nullopt;
  const std::optional<std::string_view> name = parser::first_ident_text(table.syntax());
  if (!name) return std::nullopt;
  return cte_around(table.syntax(), *name);
}

std::vector<std::string> segments_text(const parser::QuilmPathRef& path) {
  std::vector<std::string> segments;
  for (std::string_view segment : path.segments()) segments.emplace_back(segment);
  return segments;
}

// The alias wins over the table's own name: `orders o` is named by "o" but not by "orders".
bool qualifier_names(const parser::TableRef& table, std::string_view qualifier) {
  if (const std::optional<std::string_view> alias = table.alias())
    return ascii_equal_ignoring_case(*alias, qualifier);
  if (const std::optional<parser::QuilmPathRef> path = table.path_ref()) {
    const std::vector<std::string_view> segments = path->segments();
    return !segments.empty() && ascii_equal_ignoring_case(segments.back(), qualifier);
  }
  const std::optional<std::string_view> name = table.name();
  return name && ascii_equal_ignoring_case(*name, qualifier);
}

std::optional<db::SourceFile> ModelResolver::model(db::SourceFile reader,
                                                   const std::vector<std::string>& segments) {
  if (!workspace_ || segments.empty()) return std::nullopt;
  // Keyed by the reader's home rather than the reader, so every file read from the same home
  // shares one resolution of a path.
  std::pair<std::filesystem::path, std::vector<std::string>> key{db::reader_home(db_, reader),
                                                                 segments};
  if (auto known = resolved_.find(key); known != resolved_.end()) return known->second;
  std::optional<db::SourceFile> file;
  const std::optional<db::ResolvedPath> resolved =
      db::resolve_quilm_path(db_, *workspace_, key.first, segments);
  // Only model and test-model paths count; a seed, a source table or a function file resolves to
  // none.
  if (resolved && resolved->file &&
      (resolved->kind == db::PathKind::ModelPath || resolved->kind == db::PathKind::TestModel)) {
    file = resolved->file;
  }
  // A failed resolution is stored too, so an unknown path is resolved once per home.
  resolved_.emplace(std::move(key), file);
  return file;
}

std::optional<db::SourceFile> ModelResolver::model(db::SourceFile reader,
                                                   const parser::TableRef& table) {
  const std::optional<parser::QuilmPathRef> path = table.path_ref();
  if (!path) return std::nullopt;
  return model(reader, segments_text(*path));
}

std::vector<db::SourceFile> ModelResolver::star_models(db::SourceFile file) {
  std::vector<db::SourceFile> models;
  const std::optional<parser::File> root = file_root(db_, file);
  const std::optional<parser::SelectStmt> select = root ? root->select_stmt() : std::nullopt;
  const std::optional<parser::SelectList> list = select ? select->select_list() : std::nullopt;
  const std::optional<parser::FromClause> from = select ? select->from_clause() : std::nullopt;
  if (!list || !from) return models;
  std::vector<db::SourceFile> tables;
  // Only direct children of the FROM clause are checked, and only those whose path names a model.
  for (const parser::TableRef& table : parser::children_as<parser::TableRef>(from->syntax())) {
    if (auto read = model(file, table)) tables.push_back(*read);
  }
  for (const parser::SelectItem& item : list->items()) {
    // The tables are appended once per `*` item, so `SELECT *, *` lists each model twice; a
    // statement with no `*` gives none.
    if (item.is_star()) models.insert(models.end(), tables.begin(), tables.end());
  }
  return models;
}

std::vector<FileModelReferences> model_references(const db::Database& db, ModelResolver& resolver,
                                                  db::SourceFile from,
                                                  const std::vector<std::string>& segments) {
  std::vector<FileModelReferences> found;
  const std::shared_ptr<const std::vector<db::SourceFile>> files = workspace_files(db);
  const std::optional<db::Workspace> workspace = db.workspace();
  if (!files || !workspace) return found;
  // None when the path names no model; the spelling-and-project comparison below is then used.
  const std::optional<db::SourceFile> model = resolver.model(from, segments);
  // A path that names no model (a seed, a source table): the same spelling names the same thing
  // in the files that find it in the same project.
  std::map<std::filesystem::path, std::optional<db::ProjectInput>> found_in;
  // Memoises, by the reader's home, the project in which the path resolved, or none when it did
  // not resolve there.
  auto found_in_project = [&](db::SourceFile reader) {
    const std::filesystem::path& home = db::reader_home(db, reader);
    auto known = found_in.find(home);
    if (known != found_in.end()) return known->second;
    const std::optional<db::ResolvedPath> resolved =
        db::resolve_quilm_path(db, *workspace, home, segments);
    return found_in
        .emplace(home, resolved ? std::optional(resolved->project) : std::nullopt)
        .first->second;
  };
  std::size_t polls = 0;
  for (const db::SourceFile file : *files) {
    // A write waiting meanwhile gets in every 1,024 files.
    if (++polls % 1024 == 0) inc::cancellation_point(db);
    FileModelReferences in_file{file, {}};
    for (const db::PathRefLocation& ref : *db::model_path_refs(db, file)) {
      // With a model, each reference is resolved in its own file and compared by file. Without
      // one, the spelling must match and the path must resolve in the same project. Two files
      // where the same path resolves nowhere both give none and so match.
      if (model ? resolver.model(file, ref.segments) == model
                : ref.segments == segments && found_in_project(file) == found_in_project(from))
        in_file.refs.push_back(ref);
    }
    if (!in_file.refs.empty()) found.push_back(std::move(in_file));
  }
  return found;
}

bool ModelResolver::reads(db::SourceFile reader, db::SourceFile model_file) {
  for (const db::PathRefLocation& ref : *db::model_path_refs(db_, reader)) {
    // References flagged in_call are passed over, so a path used only inside a call does not count
    // as reading the model.
    if (!ref.in_call && model(reader, ref.segments) == model_file) return true;
  }
  return false;
}

}  // namespace quilm::features
