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

ModelSchema ModelSchemaQuery::compute(const Database& db, SourceFile file) {
  const std::shared_ptr<const parser::Parse> parse = parse_file(db, file);
  ModelSchema schema;
  std::optional<parser::File> root = parser::File::cast(parse->root());
  std::optional<parser::SelectStmt> select = root ? root->select_stmt() : std::nullopt;
  std::optional<parser::SelectList> list = select ? select->select_list() : std::nullopt;
  if (!list) return schema;

  const std::vector<std::vector<std::string>> path_tables = path_tables_of(*select);
  std::vector<std::string> path_table_names;
  for (const std::vector<std::string>& table : path_tables)
    path_table_names.push_back(table.back());
  // Sized once: a generated select list may hold millions of items, and growing the array would
  // move every column built so far, each time onto fresh pages.
  schema.columns.reserve(static_cast<std::size_t>(std::ranges::distance(list->items())));
  for (const parser::SelectItem& item : list->items()) {
    if (item.is_star()) {
      for (const std::vector<std::string>& table : path_tables) {
        schema.stars.push_back(StarItem{table.back(), {}, item_span(item), table});
      }
      continue;
    }
    // The item's output name, from its alias and expression each read once.
    const std::optional<std::string_view> alias = item.alias();
    std::optional<parser::Expression> expr = item.first_expr();
    const std::optional<std::string_view> name = alias  ? alias
                                                 : expr ? expr->output_name()
                                                        : std::nullopt;
    if (!name) continue;
    Column& column = schema.columns.emplace_back();
    column.name = std::string(*name);
    column.expr_text =
        expr ? std::string(parser::text_without_trailing_trivia(expr->syntax())) : std::string();
    if (alias) column.alias = std::string(*alias);
    column.origin = origin_of(expr, path_table_names);
    column.range = item_span(item);
  }

  if (!schema.stars.empty()) {
    std::vector<std::string> selected;
    selected.reserve(schema.columns.size());
    for (const Column& column : schema.columns) selected.push_back(column.name);
    for (StarItem& star : schema.stars) star.except = selected;
  }
  return schema;
}

}  // namespace quilm::db
