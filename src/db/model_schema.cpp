#include "db/model_schema.hpp"

#include <cstdint>
#include <iterator>
#include <utility>

#include "typing/type_scopes.hpp"
#include "db/file_queries.hpp"

namespace quilm::db {

using namespace typing;
namespace {

using parser::SyntaxKind;

// `x` or `t.x` and nothing else: no child node, and the tokens other than trivia are one IDENT or
// IDENT DOT IDENT.
std::optional<parser::ColumnRef> bare_column_ref(const parser::Expression& expr) {
  constexpr SyntaxKind kShape[] = {SyntaxKind::IDENT, SyntaxKind::DOT, SyntaxKind::IDENT};
  std::size_t tokens = 0;
  for (const syntax::Element& child : expr.syntax().children_with_tokens()) {
    if (child.is_node()) return std::nullopt;
    const SyntaxKind kind = parser::from_raw(child.kind());
    if (parser::is_trivia(kind)) continue;
    if (tokens == std::size(kShape) || kind != kShape[tokens]) return std::nullopt;
    ++tokens;
  }
  if (tokens != 1 && tokens != 3) return std::nullopt;
  return expr.column_ref();
}

// The relation a qualifier names: the item of that alias, else the first of that name.
const SelectTables::Relation* named_relation(const SelectTables& tables,
                                             std::string_view qualifier) {
  for (const SelectTables::Relation& relation : tables.relations) {
    if (relation.alias == qualifier) return &relation;
  }
  for (const SelectTables::Relation& relation : tables.relations) {
    if (relation.name == qualifier) return &relation;
  }
  return nullptr;
}

ColumnOrigin origin_of(const std::optional<parser::Expression>& expr, const SelectTables& tables) {
  if (!expr) return {ColumnOrigin::NoOrigin{}};
  std::optional<parser::ColumnRef> ref = bare_column_ref(*expr);
  if (!ref) return {ColumnOrigin::Computed{}};
  // A qualified column comes from the relation its qualifier names, whichever item that is.
  if (ref->qualifier) {
    const SelectTables::Relation* named = named_relation(tables, *ref->qualifier);
    if (named && !named->path.empty())
      return {ColumnOrigin::FromTable{named->name, std::move(ref->name)}};
    if (tables.path_tables.empty()) return {ColumnOrigin::Qualifier{std::move(*ref->qualifier)}};
    return {ColumnOrigin::NoOrigin{}};
  }
  if (tables.path_tables.empty()) return {ColumnOrigin::Qualifier{"unknown"}};
  // Beside a join or another item, an unqualified column may come from either.
  if (tables.path_tables.size() == 1 && tables.items == 1)
    return {ColumnOrigin::FromTable{tables.path_tables.front().back(), std::move(ref->name)}};
  return {ColumnOrigin::NoOrigin{}};
}

// The paths (segments after `quilm`) of the tables that the FROM clause's own items name by dotted
// paths, in order; joined tables, plain names, subqueries and table functions do not count.
std::vector<std::vector<std::string>> path_tables_of(const parser::SelectStmt& select) {
  std::vector<std::vector<std::string>> paths;
  std::optional<parser::FromClause> from = select.from_clause();
  if (!from) return paths;
  for (const parser::TableRef& table : parser::children_as<parser::TableRef>(from->syntax())) {
    std::optional<parser::QuilmPathRef> path = table.path_ref();
    if (!path) continue;
    std::vector<std::string_view> segments = path->segments();
    if (segments.empty()) continue;
    paths.emplace_back(segments.begin(), segments.end());
  }
  return paths;
}

// A select item's span up to its last token that is not trivia: the white space and comments
// before the next item or clause are no part of it.
parser::TextSpan item_span(const parser::SelectItem& item) {
  const parser::TextSpan whole = item.range();
  const auto length =
      static_cast<std::uint32_t>(parser::text_without_trailing_trivia(item.syntax()).size());
  return parser::TextSpan(whole.start, whole.start + length);
}

}  // namespace

SelectTables select_tables(const parser::SelectStmt& select) {
  SelectTables tables;
  tables.path_tables = path_tables_of(select);
  std::optional<parser::FromClause> from = select.from_clause();
  if (!from) return tables;
  for (const parser::TableRef& table : from->table_refs()) {
    ++tables.items;
    SelectTables::Relation relation;
    if (auto alias = table.alias()) relation.alias = std::string(*alias);
    if (std::optional<parser::QuilmPathRef> path = table.path_ref()) {
      std::vector<std::string_view> segments = path->segments();
      if (segments.empty()) continue;
      relation.path.assign(segments.begin(), segments.end());
      relation.name = relation.path.back();
    } else if (std::optional<parser::QuilmPathCall> call = table.path_call()) {
      std::vector<std::string_view> segments = call->segments();
      if (!segments.empty()) relation.name = std::string(segments.back());
    } else if (std::optional<std::string_view> name = table_ref_name(table)) {
      relation.name = std::string(*name);
    }
    if (!relation.name.empty() || relation.alias) tables.relations.push_back(std::move(relation));
  }
  return tables;
}

Column named_item_column(const NamedSelectItem& named, const SelectTables& tables) {
  const std::string_view text =
      named.expr ? parser::text_without_trailing_trivia(named.expr->syntax()) : std::string_view();
  return Column(named.name, text, origin_of(named.expr, tables), item_span(named.item),
                named.position, named.alias.has_value());
}

ModelSchema ModelSchemaQuery::compute(const Database& db, SourceFile file) {
  const std::shared_ptr<const parser::Parse> parse = parse_file(db, file);
  ModelSchema schema;
  std::optional<parser::File> root = parser::File::cast(parse->root());
  std::optional<parser::SelectStmt> select = root ? root->select_stmt() : std::nullopt;
  std::optional<parser::SelectList> list = select ? select->select_list() : std::nullopt;
  if (!list) return schema;

  const SelectTables tables = select_tables(*select);
  // Sized once: a generated select list may hold millions of items, and growing the array would
  // move every column built so far, each time onto fresh pages.
  schema.columns.reserve(static_cast<std::size_t>(std::ranges::distance(list->items())));
  for_each_select_item(
      *list,
      [&](const NamedSelectItem& named) {
        schema.columns.push_back(named_item_column(named, tables));
      },
      [&](const parser::SelectItem& item, std::uint32_t position) {
        const parser::TextSpan span = item_span(item);
        if (std::optional<std::string_view> qualifier = item.star_qualifier()) {
          const SelectTables::Relation* named = named_relation(tables, *qualifier);
          if (named && !named->path.empty()) {
            schema.stars.push_back(StarItem{named->name, {}, span, named->path});
          } else {
            schema.scope_stars.push_back(ScopeStar{std::string(*qualifier), {}, span, position});
          }
          return;
        }
        for (const std::vector<std::string>& path : tables.path_tables)
          schema.stars.push_back(StarItem{path.back(), {}, span, path});
        // Items other than the path tables directly in FROM are the scope's to expand.
        if (tables.items > tables.path_tables.size())
          schema.scope_stars.push_back(ScopeStar{std::nullopt, {}, span, position});
      });

  if (!schema.stars.empty() || !schema.scope_stars.empty()) {
    std::vector<std::string> selected;
    selected.reserve(schema.columns.size());
    for (const Column& column : schema.columns) selected.emplace_back(column.name());
    for (StarItem& star : schema.stars) star.except = selected;
    for (ScopeStar& star : schema.scope_stars) star.except = selected;
  }
  return schema;
}

}  // namespace quilm::db
