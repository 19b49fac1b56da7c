/*
 * Answers go-to-definition requests: definition() checks that the cursor sits on a word, sends a
 * call's path to the function it names, and otherwise visits the symbol the parser finds with
 * Target, whose overloads handle paths, table names and columns. Column lookups go through
 * column_definition, which settles the qualifier against the type context and the FROM item read,
 * searches the main statement's CTEs with cte_column_origin, then model schemas with
 * schema_column_origin. cte_column_origin and star_column_origin recurse into each other and into
 * upstream models through star items, bounded by a budget that each step into another CTE or model
 * lowers. Every location has its blank edges trimmed against the file's registered text.
 */
#include "features/definition.hpp"

#include "db/file_queries.hpp"
#include "db/function_queries.hpp"
#include "db/model_schema.hpp"
#include "db/path_resolution.hpp"
#include "checks/type_context_query.hpp"
#include "typing/type_scopes.hpp"
#include "features/cursor.hpp"
#include "features/model_resolution.hpp"
#include "features/occurrences.hpp"
#include "parser/symbols.hpp"

#include <algorithm>
#include <utility>
#include <variant>

namespace quilm::features {
namespace {

namespace fs = std::filesystem;
using parser::CstNode;
using parser::TextSpan;

// Both ends are included, so for span [4,7] an offset of 7, just past the last character, still
// counts.
bool contains(TextSpan span, std::size_t offset) {
  return span.start <= offset && offset <= span.end;
}

// A node's range keeps the whitespace the parser hangs on it; the editor shows the node alone.
Location location_of(const db::Database& db, const fs::path& path, TextSpan span) {
  const std::optional<db::SourceFile> file = db.find_source_file(path);
  // A path with no registered source file gets an empty span, which is the start of the file.
  if (!file) return {path, {}};
  const std::shared_ptr<const std::string> owned = db.text(*file);
  const std::string_view text = *owned;
  // Trims ASCII blanks off both ends, and offsets past the text count as non-blank. Example: span
  // [10,16) over "  a.b " with 'a' at 12 gives start 12, then text[15] is blank and text[14] is
  // 'b', so the result is [12,15).
  const auto blank = [&](std::uint32_t at) {
    return at < text.size() &&
           (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r');
  };
  while (span.start < span.end && blank(span.start)) ++span.start;
  while (span.end > span.start && blank(span.end - 1)) --span.end;
  return {path, span};
}

// Only the main statement's WITH clause is searched, and the first CTE of that name wins, so
// duplicates resolve to the earlier one. No main statement or no WITH clause gives none.
std::optional<parser::Cte> cte_named(const parser::File& root, std::string_view name) {
  const std::optional<parser::SelectStmt> statement = root.select_stmt();
  const std::optional<parser::WithClause> with =
      statement ? statement->with_clause() : std::nullopt;
  if (!with) return std::nullopt;
  for (const parser::Cte& cte : with->ctes()) {
    if (cte.name() == name) return cte;
  }
  return std::nullopt;
}

// The smallest expression around the offset; of equally long ones the last in preorder.
std::optional<parser::Expression> innermost_expression_at(const parser::File& root,
                                                          std::size_t offset) {
  return innermost_at<parser::Expression>(cursor_at(root, offset), true);
}

// The cursor is on the qualifier of `q.c`: the first of the expression's own IDENT and DOT tokens
// is an IDENT that holds the offset.
bool cursor_on_qualifier(const std::optional<parser::Expression>& expr, std::size_t offset) {
  if (!expr) return false;
  const std::vector<parser::CstToken> tokens = collect_matching_tokens(expr->syntax());
  // For `o.id` with `o` spanning [10,11], offsets 10 and 11 count (the dot's start, since both
  // ends are included), while an offset on `id` at 12 or later does not.
  return !tokens.empty() && parser::kind_of(tokens.front()) == parser::SyntaxKind::IDENT &&
         contains(parser::span_of(tokens.front()), offset);
}

// A CTE of that name wins over a FROM item. FROM items of the main statement are matched by alias
// or by table name, and the first match in clause order is taken.
std::optional<TextSpan> qualifier_target(const parser::File& root, std::string_view qualifier) {
  if (const std::optional<parser::Cte> cte = cte_named(root, qualifier)) return cte->range();
  const std::optional<parser::SelectStmt> statement = root.select_stmt();
  const std::optional<parser::FromClause> from =
      statement ? statement->from_clause() : std::nullopt;
  if (!from) return std::nullopt;
  for (const parser::TableRef& table : from->table_refs()) {
    if (table.alias() == qualifier || table.name() == qualifier) return table.range();
  }
  return std::nullopt;
}

// Holds the text and the parse by shared pointer together with the typed root taken from that
// parse; root stays empty when the parse's root does not cast to a File.
struct ParsedFile {
  db::SourceFile file;
  std::shared_ptr<const std::string> text;
  std::shared_ptr<const parser::Parse> parse;
  std::optional<parser::File> root;
};

// No registered source file gives none, but a parse whose root is no File still yields a value
// with an empty root, so callers check both.
std::optional<ParsedFile> parsed(const db::Database& db, const fs::path& path) {
  const std::optional<db::SourceFile> file = db.find_source_file(path);
  if (!file) return std::nullopt;
  std::shared_ptr<const parser::Parse> parse = db::parse_file(db, *file);
  std::optional<parser::File> root = parser::File::cast(parse->root());
  return ParsedFile{*file, db.text(*file), std::move(parse), std::move(root)};
}

// The star items of the model at `path`, each followed into the model its path names.
template <class Search>
bool through_stars(const db::Database& db, db::SourceFile file, const std::string& column,
                   std::uint32_t budget, std::vector<Location>& found, Search search) {
  ModelResolver resolver(db);
  // Each upstream model a star of `file` names is searched one budget lower, and the first hit
  // stops the walk. Both callers return early at budget 0, so budget - 1 here is never below zero.
  for (const db::SourceFile upstream : resolver.star_models(file)) {
    if (search(db, *db.path(upstream), column, budget - 1, found)) return true;
  }
  return false;
}

// The table reference a qualifier names: of the main statement's FROM clause first, else of any
// statement of the file.
std::optional<parser::TableRef> qualified_table(const parser::File& root,
                                                std::string_view qualifier) {
  const auto named = [&](const parser::TableRef& table) { return qualifier_names(table, qualifier); };
  const std::optional<parser::SelectStmt> statement = root.select_stmt();
  const std::optional<parser::FromClause> from =
      statement ? statement->from_clause() : std::nullopt;
  if (from) {
    for (const parser::TableRef& table : from->table_refs()) {
      if (named(table)) return table;
    }
  }
  // When no main FROM item matches, the first table reference of that name anywhere in the file's
  // tree is taken.
  return first_table_named(root.syntax(), qualifier);
}

// Declared ahead because it and star_column_origin call each other; the cycle ends because each
// step from a star into a CTE lowers the budget by one.
bool cte_column_origin(const db::Database& db, const fs::path& path, const parser::File& root,
                       const parser::Cte& cte, const std::string& column, std::uint32_t budget,
                       std::vector<Location>& found);

// The origin of `column` among the relations a star item of `select` stands for (the one its
// qualifier names, else each FROM and JOIN item): a model's schema, or a CTE of the file.
bool star_column_origin(const db::Database& db, const fs::path& path, const parser::File& root,
                        const parser::SelectStmt& select, std::optional<std::string_view> qualifier,
                        const std::string& column, std::uint32_t budget,
                        std::vector<Location>& found) {
  // Budget 0 stops both the recursion into CTEs and the walk into models.
  if (budget == 0) return false;
  const std::optional<parser::FromClause> from = select.from_clause();
  if (!from) return false;
  // Without a registered reading file no table reference resolves to a model, so only CTEs are
  // tried.
  const std::optional<db::SourceFile> reader = db.find_source_file(path);
  ModelResolver resolver(db);
  for (const parser::TableRef& table : from->table_refs()) {
    // With a qualifier only the items it names are tried; an unqualified star tries every FROM and
    // JOIN item in order until one finds the column.
    if (qualifier && !qualifier_names(table, *qualifier)) continue;
    if (const std::optional<db::SourceFile> model =
            reader ? resolver.model(*reader, table) : std::nullopt) {
      // A table that resolves to a model ends that item's search whether or not the column is
      // found there, so it is never also tried as a CTE.
      if (schema_column_origin(db, *db.path(*model), column, budget, found)) return true;
      continue;
    }
    // Path references, path calls and subqueries name no CTE of the file, so they are skipped.
    if (table.path_ref() || table.path_call() || table.subquery()) continue;
    const std::optional<std::string_view> name = typing::table_ref_name(table);
    const std::optional<parser::Cte> cte = name ? cte_named(root, *name) : std::nullopt;
    if (cte && cte_column_origin(db, path, root, *cte, column, budget - 1, found)) return true;
  }
  return false;
}

// The CTE's select item that defines `column`, by the declared column names when it has them;
// a CTE that passes a `*` on looks in the relations the star stands for: models, and the CTEs
// before it.
bool cte_column_origin(const db::Database& db, const fs::path& path, const parser::File& root,
                       const parser::Cte& cte, const std::string& column, std::uint32_t budget,
                       std::vector<Location>& found) {
  const std::optional<parser::Subquery> subquery = cte.subquery();
  const std::optional<parser::SelectStmt> select =
      subquery ? subquery->select_stmt() : std::nullopt;
  const std::optional<parser::SelectList> list = select ? select->select_list() : std::nullopt;
  // A CTE without a subquery, select statement or select list defines nothing.
  if (!list) return false;
  const std::vector<std::string_view> declared = cte.column_names();
  // Declared names map to items by position: for `c(a, b) as (select x, y ...)`, column b has
  // index 1 and so leads to the item `y`.
  if (!declared.empty()) {
    const auto at = std::find(declared.begin(), declared.end(), column);
    if (at == declared.end()) return false;
    std::size_t index = at - declared.begin();
    for (const parser::SelectItem& item : list->items()) {
      // The index counts down through the items; with more declared names than items, the loop
      // ends without a match and the result is false.
      if (index-- == 0) {
        found.push_back(location_of(db, path, item.range()));
        return true;
      }
    }
    return false;
  }
  // A named item ends the search at once, while stars are only remembered. An explicit item
  // anywhere in the list therefore wins over a star before it, and the stars are then tried in
  // list order.
  std::vector<std::optional<std::string_view>> stars;
  for (const parser::SelectItem& item : list->items()) {
    if (item.is_star()) {
      stars.push_back(item.star_qualifier());
    } else if (item.output_name() == column) {
      found.push_back(location_of(db, path, item.range()));
      return true;
    }
  }
  for (const std::optional<std::string_view>& qualifier : stars) {
    // The budget is passed on unchanged; star_column_origin lowers it when it steps into another
    // CTE.
    if (star_column_origin(db, path, root, *select, qualifier, column, budget, found)) return true;
  }
  return false;
}

// The name of the quilm.define or quilm.extern a call resolves to: the first of that name in the
// first file, by path, that holds one, as the call's checks take it.
std::vector<Location> function_definition(const db::Database& db, db::Workspace workspace,
                                          std::string_view name) {
  // A name missing from the workspace's function index gives no location.
  const auto index = inc::fetch<db::FunctionFileIndexQuery>(db, workspace);
  const auto found = index->find(name);
  if (found == index->end()) return {};
  const std::optional<ParsedFile> file = parsed(db, *db.path(found->second));
  if (!file || !file->root) return {};
  // Only the file's top-level children are scanned, in order, so the first define or extern of
  // that name wins.
  for (const parser::CstNode& child : file->root->syntax().children()) {
    std::optional<TextSpan> span;
    if (auto define = parser::QuilmDefine::cast(child); define && define->name() == name) {
      span = define->name_range();
    } else if (auto declared = parser::QuilmExtern::cast(child);
               declared && declared->name() == name) {
      span = declared->name_range();
    }
    if (span) return {location_of(db, *db.path(file->file), *span)};
  }
  return {};
}

// Visitor over the symbol found at the cursor, with one overload per symbol kind, each returning
// definitions in the order found. A CTE name or no symbol yields nothing.
struct Target {
  const db::Database& db;
  const RequestFrame& frame;
  const parser::File& root;

  std::vector<Location> operator()(const parser::symbol::Nothing&) const { return {}; }
  std::vector<Location> operator()(const parser::symbol::CteName&) const { return {}; }

  std::vector<Location> operator()(const parser::symbol::ModelPath& path) const {
    const std::optional<db::Workspace> workspace = db.workspace();
    if (!workspace) return {};
    // The path resolves from the home of the file being read. A path that resolves to no file
    // gives nothing, and a hit points at the file's start with an empty span.
    const std::optional<db::ResolvedPath> resolved =
        db::resolve_quilm_path(db, *workspace, db::reader_home(db, frame.file), path.segments);
    if (!resolved || !resolved->file) return {};
    return {Location{*db.path(*resolved->file), {}}};
  }

  std::vector<Location> operator()(const parser::symbol::TableName& table) const {
    // A table name leads only to a same-named CTE of the main statement; any other table name
    // gives nothing here.
    const std::optional<parser::Cte> cte = cte_named(root, table.name);
    if (!cte) return {};
    return {location_of(db, frame.path, cte->range())};
  }

  std::vector<Location> operator()(const parser::symbol::Column& column) const {
    // The innermost expression, with ties going to the deeper node, supplies both the qualifier
    // check and the FROM item lookup.
    const std::optional<parser::Expression> expr = innermost_expression_at(root, frame.offset);
    // The FROM item the qualifier names in the reference's own query, then outwards.
    std::optional<parser::TableRef> read;
    // Only qualified references look up the FROM item they read.
    if (column.ref.qualifier && expr) read = relation_read_by(expr->syntax(), column.ref);
    if (column.ref.qualifier && cursor_on_qualifier(expr, frame.offset)) {
      // An alias goes to its item; a plain name to the CTE it reads, as before.
      if (read && read->alias() == column.ref.qualifier)
        return {location_of(db, frame.path, read->range())};
      const std::optional<TextSpan> span = qualifier_target(root, *column.ref.qualifier);
      if (!span) return {};
      return {location_of(db, frame.path, *span)};
    }
    // Off the qualifier, the column's defining items are searched, with the FROM item found passed
    // along.
    return column_definition(db, frame.path, column.ref.qualifier, column.ref.name, read);
  }
};

}  // namespace

std::vector<fs::path> from_path_refs(const db::Database& db, const fs::path& path) {
  std::vector<fs::path> models;
  const std::optional<ParsedFile> file = parsed(db, path);
  const std::optional<parser::SelectStmt> statement =
      file && file->root ? file->root->select_stmt() : std::nullopt;
  const std::optional<parser::FromClause> from =
      statement ? statement->from_clause() : std::nullopt;
  // A file that fails to parse, or has no main statement or FROM clause, gives an empty list.
  if (!from) return models;
  ModelResolver resolver(db);
  for (const parser::TableRef& table : from->table_refs()) {
    // Items that resolve to no model are dropped, and the rest keep clause order.
    if (const std::optional<db::SourceFile> model = resolver.model(file->file, table))
      models.push_back(*db.path(*model));
  }
  return models;
}

std::vector<Location> column_definition(const db::Database& db, const fs::path& path,
                                        const std::optional<std::string>& qualifier,
                                        const std::string& column,
                                        const std::optional<parser::TableRef>& read) {
  std::vector<Location> found;
  const std::optional<db::Workspace> workspace = db.workspace();
  const std::optional<ParsedFile> file = parsed(db, path);
  // Without a workspace or a registered file there is nothing to look up.
  if (!workspace || !file) return found;
  const std::shared_ptr<const typing::TypeContext> scope = checks::type_context(db, file->file, *workspace);
  std::string table;
  // An alias is replaced by the table it stands for, and any other qualifier stays as written: `o`
  // aliasing `orders` gives table `orders`.
  if (qualifier) table = std::string(scope->alias_target(*qualifier).value_or(*qualifier));
  bool qualified_cte = qualifier && scope->is_cte(table);
  if (qualifier && read) {
    // The item the reference's own query names decides: a CTE it reads, or no CTE at all.
    const std::optional<parser::Cte> cte = cte_read_by(*read);
    // A read item that reads no CTE, or a CTE without a name, switches the CTE search off even
    // when the type context counts the name as a CTE.
    qualified_cte = cte && cte->name();
    if (qualified_cte) table = std::string(*cte->name());
  }
  // The candidates are the qualified CTE alone, or every CTE name the type context knows when the
  // column is unqualified. A qualifier that is no CTE leaves none, which skips the CTE search.
  std::vector<std::string> candidates;
  if (qualified_cte) {
    candidates.push_back(table);
  } else if (!qualifier) {
    for (std::string_view name : scope->cte_names()) candidates.emplace_back(name);
  }
  if (!candidates.empty() && file->root) {
    const std::optional<parser::SelectStmt> statement = file->root->select_stmt();
    const std::optional<parser::WithClause> with =
        statement ? statement->with_clause() : std::nullopt;
    if (with) {
      // CTEs are scanned in WITH order and every match may append, so an unqualified column
      // defined in two CTEs yields two locations.
      for (const parser::Cte& cte : with->ctes()) {
        const std::optional<std::string_view> name = cte.name();
        if (name && std::find(candidates.begin(), candidates.end(), *name) != candidates.end())
          cte_column_origin(db, path, *file->root, cte, column, kColumnOriginBudget, found);
      }
    }
  }
  // A qualified CTE reference stops here, found or not, and models are not searched.
  if (qualified_cte) return found;
  std::vector<fs::path> inputs;
  // Unqualified columns search every model the main FROM clause reads. Qualified ones search only
  // the model of the qualifier's item: `read` when given, else the main statement's item, else the
  // first of that name in the file.
  if (!qualifier) {
    inputs = from_path_refs(db, path);
  } else if (const std::optional<parser::TableRef> named =
                 read ? read : file->root ? qualified_table(*file->root, *qualifier) : std::nullopt) {
    // A source table, a CTE or a table function is no model: nothing to look up by its name.
    if (const std::optional<db::SourceFile> model = ModelResolver(db).model(file->file, *named))
      inputs.push_back(*db.path(*model));
  }
  for (const fs::path& model : inputs) {
    // Each input model may append a location; the break matters only for a qualified search, which
    // stops after the first hit.
    if (schema_column_origin(db, model, column, kColumnOriginBudget, found) && qualifier) break;
  }
  return found;
}

bool schema_column_origin(const db::Database& db, const fs::path& model_path,
                          const std::string& column, std::uint32_t budget,
                          std::vector<Location>& found) {
  // Budget 0 ends the walk; the model's own schema is searched without spending any budget.
  if (budget == 0) return false;
  const std::optional<db::SourceFile> file = db.find_source_file(model_path);
  if (!file) return false;
  const std::shared_ptr<const db::ModelSchema> schema = db::model_schema(db, *file);
  // A column the schema lists by name appends its range, trimmed, and stops the search.
  for (const db::Column& defined : schema->columns) {
    if (defined.name() != column) continue;
    found.push_back(location_of(db, model_path, defined.range));
    return true;
  }
  if (through_stars(db, *file, column, budget, found, schema_column_origin)) return true;
  // Stars over the model's own relations (select * from final): into its CTEs.
  if (schema->scope_stars.empty()) return false;
  // The model is parsed again to reach its main statement, and each scope star is expanded through
  // that statement's FROM items one budget lower.
  const std::optional<ParsedFile> parsed_model = parsed(db, model_path);
  const std::optional<parser::SelectStmt> statement =
      parsed_model && parsed_model->root ? parsed_model->root->select_stmt() : std::nullopt;
  if (!statement) return false;
  for (const db::ScopeStar& star : schema->scope_stars) {
    if (star_column_origin(db, model_path, *parsed_model->root, *statement, star.qualifier, column,
                           budget - 1, found))
      return true;
  }
  return false;
}

bool select_column_origin(const db::Database& db, const fs::path& model_path,
                          const std::string& column, std::uint32_t budget,
                          std::vector<Location>& found) {
  if (budget == 0) return false;
  // Reads the model's own parse instead of its schema. Budget and upstream star handling match
  // schema_column_origin, but there is no walk into stars over the model's CTEs.
  const std::optional<ParsedFile> file = parsed(db, model_path);
  if (!file || !file->root) return false;
  if (const std::optional<TextSpan> span = find_output_column_def(*file->root, column)) {
    found.push_back(location_of(db, model_path, *span));
    return true;
  }
  return through_stars(db, file->file, column, budget, found, select_column_origin);
}

std::vector<Location> definition(const db::Database& db, const fs::path& path, std::size_t offset) {
  const std::optional<RequestFrame> frame = request_frame(db, path, offset);
  // No frame for the path and offset means no definitions.
  if (!frame) return {};
  const std::optional<parser::File> root = file_root(db, frame->file);
  // The request stops here unless a word token lies under the cursor.
  if (!root || !on_symbol(cursor_at(*root, frame->offset))) return {};
  // The path of a call names a function: its definition.
  const std::optional<parser::QuilmPathCall> call =
      innermost_at<parser::QuilmPathCall>(cursor_at(*root, frame->offset));
  const std::optional<TextSpan> call_path = call ? call->path_range() : std::nullopt;
  // A cursor on the call's path leads to the function; a cursor anywhere else in the call falls
  // through to the general symbol lookup.
  if (call_path && contains(*call_path, frame->offset)) {
    const std::optional<db::Workspace> workspace = db.workspace();
    const std::vector<std::string_view> segments = call->segments();
    // The function is looked up by the path's last segment alone: `a.b.fn` looks up `fn`.
    if (!workspace || segments.empty()) return {};
    return function_definition(db, *workspace, segments.back());
  }
  // Everything else dispatches on the kind of symbol the parser finds at the offset.
  return std::visit(Target{db, *frame, *root}, parser::find_symbol_at(*root, frame->offset));
}

}  // namespace quilm::features
