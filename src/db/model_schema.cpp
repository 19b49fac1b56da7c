#include "db/model_schema.hpp"

#include <cstdint>
#include <iterator>
#include <utility>

#include "db/file_queries.hpp"

namespace quilm::db {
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

ColumnOrigin origin_of(const std::optional<parser::Expression>& expr,
                       const std::vector<std::string>& path_tables) {
  if (!expr) return {ColumnOrigin::NoOrigin{}};
  std::optional<parser::ColumnRef> ref = bare_column_ref(*expr);
  if (!ref) return {ColumnOrigin::Computed{}};
  switch (path_tables.size()) {
    case 0:
      return {ColumnOrigin::Qualifier{ref->qualifier.value_or("unknown")}};
    case 1:
      return {ColumnOrigin::FromTable{path_tables.front(), std::move(ref->name)}};
    default:
      return {ColumnOrigin::NoOrigin{}};
  }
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

std::optional<std::string_view> path_call_last_segment(const parser::TableRef& table) {
  std::optional<parser::QuilmPathRef> path = table.path_ref();
  if (!path) return std::nullopt;
  std::vector<std::string_view> segments = path->segments();
  if (segments.empty()) return std::nullopt;
  return segments.back();
}

std::vector<std::string> path_table_names(const parser::SelectStmt& select) {
  std::vector<std::string> names;
  for (std::vector<std::string>& table : path_tables_of(select))
    names.push_back(std::move(table.back()));
  return names;
}

Column named_item_column(const NamedSelectItem& named,
                         const std::vector<std::string>& path_tables) {
  Column column;
  column.name = std::string(named.name);
  column.expr_text = named.expr
                         ? std::string(parser::text_without_trailing_trivia(named.expr->syntax()))
                         : std::string();
  if (named.alias) column.alias = std::string(*named.alias);
  column.origin = origin_of(named.expr, path_tables);
  column.range = item_span(named.item);
  column.item = named.position;
  return column;
}

ModelSchema ModelSchemaQuery::compute(const Database& db, SourceFile file) {
  const std::shared_ptr<const parser::Parse> parse = parse_file(db, file);
  ModelSchema schema;
  std::optional<parser::File> root = parser::File::cast(parse->root());
  std::optional<parser::SelectStmt> select = root ? root->select_stmt() : std::nullopt;
  std::optional<parser::SelectList> list = select ? select->select_list() : std::nullopt;
  if (!list) return schema;

  const std::vector<std::vector<std::string>> path_tables = path_tables_of(*select);
  std::vector<std::string> table_names;
  for (const std::vector<std::string>& table : path_tables) table_names.push_back(table.back());
  // Sized once: a generated select list may hold millions of items, and growing the array would
  // move every column built so far, each time onto fresh pages.
  schema.columns.reserve(static_cast<std::size_t>(std::ranges::distance(list->items())));
  for_each_select_item(
      *list,
      [&](const NamedSelectItem& named) {
        schema.columns.push_back(named_item_column(named, table_names));
      },
      [&](const parser::SelectItem& item) {
        for (const std::vector<std::string>& table : path_tables) {
          schema.stars.push_back(StarItem{table.back(), {}, item_span(item), table});
        }
      });

  if (!schema.stars.empty()) {
    std::vector<std::string> selected;
    selected.reserve(schema.columns.size());
    for (const Column& column : schema.columns) selected.push_back(column.name);
    for (StarItem& star : schema.stars) star.except = selected;
  }
  return schema;
}

}  // namespace quilm::db
