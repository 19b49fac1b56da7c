#include "parser/symbols.hpp"

#include "base/text.hpp"
#include "syntax/cursor.hpp"

#include <algorithm>
#include <optional>

namespace quilm::parser {

namespace {

bool contains(TextSpan span, std::size_t offset) {
  return span.start <= offset && offset <= span.end;
}

// The nodes whose range holds the offset, in preorder, found by descending to it.
std::vector<CstNode> nodes_at(const File& file, std::size_t offset) {
  if (offset > UINT32_MAX) return {};
  return syntax::nodes_touching(file.syntax(), static_cast<std::uint32_t>(offset));
}

std::optional<SymbolAtOffset> path_ref_at(const std::vector<CstNode>& nodes) {
  for (const CstNode& node : nodes) {
    auto ref = QuilmPathRef::cast(node);
    if (!ref) continue;
    std::vector<std::string_view> segments = ref->segments();
    if (segments.empty()) return symbol::Nothing{};
    return symbol::ModelPath{{segments.begin(), segments.end()}};
  }
  return std::nullopt;
}

// The CTE name or the CTE-naming table reference at the offset, looking at the top-level statement
// only.
std::optional<SymbolAtOffset> cte_symbol_at(const File& file, std::size_t offset) {
  std::optional<SelectStmt> stmt = file.select_stmt();
  if (!stmt) return std::nullopt;
  std::optional<WithClause> with = stmt->with_clause();
  if (!with) return std::nullopt;
  std::vector<std::string_view> names;
  for (Cte cte : with->ctes()) {
    std::optional<std::string_view> name = cte.name();
    if (!name) continue;
    if (contains(*cte.name_range(), offset)) return symbol::CteName{std::string(*name)};
    names.push_back(*name);
  }
  std::optional<FromClause> from = stmt->from_clause();
  if (names.empty() || !from) return std::nullopt;
  for (const TableRef& table : from->table_refs()) {
    if (table.has_function_call() || table.subquery()) continue;
    if (!contains(table.range(), offset)) continue;
    std::optional<std::string_view> name = table.name();
    // An unquoted name reads the CTE in any case.
    if (name && std::any_of(names.begin(), names.end(), [&](std::string_view cte) {
          return ascii_equal_ignoring_case(cte, *name);
        })) {
      return symbol::TableName{std::string(*name)};
    }
    return std::nullopt;
  }
  return std::nullopt;
}

SymbolAtOffset column_at(const std::vector<CstNode>& nodes, std::size_t offset) {
  std::optional<CstNode> best;
  std::uint32_t best_len = 0;
  // The node an expression wraps lies inside the node cast, so a node that misses the offset
  // cannot give a candidate.
  for (const CstNode& node : nodes) {
    std::optional<Expression> expr = Expression::cast(node);
    if (!expr) continue;
    TextSpan span = expr->range();
    if (!contains(span, offset)) continue;
    // Ties go to the later node in the walk (the deeper one).
    if (!best || span.len() <= best_len) {
      best = expr->syntax();
      best_len = span.len();
    }
  }
  if (!best) return symbol::Nothing{};
  if (std::optional<ColumnRef> ref = column_ref_of(*best)) return symbol::Column{std::move(*ref)};
  return symbol::Nothing{};
}

}  // namespace

SymbolAtOffset find_symbol_at(const File& file, std::size_t offset) {
  const std::vector<CstNode> nodes = nodes_at(file, offset);
  if (auto found = path_ref_at(nodes)) return std::move(*found);
  if (auto found = cte_symbol_at(file, offset)) return std::move(*found);
  return column_at(nodes, offset);
}

}  // namespace quilm::parser
