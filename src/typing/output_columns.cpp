/*
 * Turns a SELECT's select list into named, typed output columns, or into bare types.
 * read_output_outline reads each item's name, expression and leaf column once, and item_type types
 * an item through leaf_column_type when a leaf column was read, else through infer_expr_type. The
 * type-only functions then unify position by position with the set operand's items through
 * with_set_operand, one depth level further per branch. select_output_types_at and
 * visit_output_types_at type only the asked, ascending positions in one walk of the list. Every
 * entry point gives empty or absent results once the TypingDepth is exhausted.
 */
#include "typing/output_columns.hpp"

#include <string>

#include "typing/expr_forms.hpp"
#include "typing/type_scopes.hpp"

namespace quilm::typing {

namespace {

using K = parser::SyntaxKind;

// The alias wins, then a column reference's name, then the fixed names for EXTRACT and CASE, then
// a call's name; a call without a readable name falls through to col{position}, so the third
// unaliased item `1 + 2` is named "col3".
std::string column_name(const parser::SelectItem& item,
                        const std::optional<parser::Expression>& expr, std::size_t position) {
  if (auto alias = item.alias()) return std::string(*alias);
  if (expr) {
    if (auto ref = expr->column_ref_text()) return std::string(ref->name);
    if (held_node(*expr, K::EXTRACT_EXPR)) return "extract";
    if (held_node(*expr, K::CASE_EXPR)) return "case_expr";
    if (auto call = held_node(*expr, K::FUNCTION_CALL)) {
      if (auto name = parser::FunctionCall::cast(*call)->name()) return std::string(*name);
    }
  }
  return "col" + std::to_string(position);
}

// The list walk of select_output_types reads no leaf column, so every item goes through
// infer_expr_type; an absent expression or a failed inference both give the shared UNKNOWN.
ExprType typed_or_unknown(const std::optional<parser::Expression>& expr, const TypeContext& scope,
                          TypingDepth depth) {
  if (expr) {
    if (auto type = infer_expr_type(*expr, scope, depth)) return std::move(*type);
  }
  return shared_unknown_type();
}

// The item's type, UNKNOWN when it has none.
ExprType item_type(const OutputItem& item, const TypeContext& scope, TypingDepth depth) {
  std::optional<ExprType> type;
  // The column reference was read when the outline was made, so a plain column is typed without
  // reading its text again.
  if (item.leaf_column) {
    type = leaf_column_type(*item.expr, *item.leaf_column, scope, depth);
  } else if (item.expr) {
    type = infer_expr_type(*item.expr, scope, depth);
  }
  return type ? std::move(*type) : shared_unknown_type();
}

// `types` unified, position by position, with the types of the set operand's items.
std::vector<ExprType> with_set_operand(const parser::SelectStmt& statement,
                                       std::vector<ExprType> types, const TypeContext& scope,
                                       TypingDepth depth) {
  if (!statement.has_set_operator()) return types;
  auto operand = statement.set_operand();
  if (!operand) return types;
  // Each branch of a chain of set operations goes one level deeper, so a long UNION chain stops at
  // the depth limit. Only positions both sides have are unified: extra left items keep their own
  // type and extra right items are dropped.
  std::vector<ExprType> right = select_output_types(*operand, scope, depth.deeper());
  for (std::size_t j = 0; j < types.size() && j < right.size(); ++j) {
    types[j] = unify_types(types[j], right[j]);
  }
  return types;
}

}  // namespace

OutputOutline read_output_outline(const parser::SelectStmt& statement) {
  OutputOutline outline;
  auto list = statement.select_list();
  if (!list) return outline;
  outline.has_list = true;
  // Recorded so that select_output_columns builds a nested scope only when the statement has CTEs
  // of its own.
  outline.has_with = statement.with_clause().has_value();
  std::size_t position = 0;
  // Sized once: a generated select list may hold millions of items.
  outline.items.reserve(static_cast<std::size_t>(std::ranges::distance(list->items())));
  for (parser::SelectItem item : list->items()) {
    std::optional<parser::Expression> expr = item.first_expr();
    OutputItem& read = outline.items.emplace_back();
    // The counter is raised before use, so positions in fallback names start at 1: the first
    // unnamed item is "col1".
    read.name = column_name(item, expr, ++position);
    // Only leaf expressions keep their column reference; for any other item leaf_column stays
    // empty and item_type types the whole expression.
    if (expr && is_leaf_expression(*expr)) read.leaf_column = expr->column_ref_text();
    read.expr = std::move(expr);
  }
  return outline;
}

ColumnItems select_output_columns(const parser::SelectStmt& statement, const TypeContext& scope,
                                  TypingDepth depth) {
  if (depth.exhausted()) return {};
  return select_output_columns(statement, read_output_outline(statement), scope, depth);
}

ColumnItems select_output_columns(const parser::SelectStmt& statement, const OutputOutline& outline,
                                  const TypeContext& scope, TypingDepth depth) {
  if (depth.exhausted() || !outline.has_list) return {};
  // Without CTEs of its own and an expected result to drop, the nested scope is `scope` itself:
  // most subqueries and CTE bodies are typed without a copy.
  std::optional<TypeContext> nested;
  if (outline.has_with || scope.expected_result()) {
    nested = select_scope(statement, scope, depth.deeper());
  }
  const TypeContext& items_scope = nested ? *nested : scope;
  ColumnItems columns;
  columns.reserve(outline.items.size());
  for (const OutputItem& item : outline.items) {
    columns.emplace_back(item.name, item_type(item, items_scope, depth.deeper()));
  }
  return columns;
}

std::vector<ExprType> select_output_types(const parser::SelectStmt& statement,
                                          const TypeContext& scope, TypingDepth depth) {
  if (depth.exhausted()) return {};
  std::vector<ExprType> types;
  if (auto list = statement.select_list()) {
    for (parser::SelectItem item : list->items()) {
      types.push_back(typed_or_unknown(item.first_expr(), scope, depth.deeper()));
    }
  }
  return with_set_operand(statement, std::move(types), scope, depth);
}

std::vector<ExprType> select_output_types(const parser::SelectStmt& statement,
                                          const OutputOutline& outline, const TypeContext& scope,
                                          TypingDepth depth) {
  if (depth.exhausted()) return {};
  std::vector<ExprType> types;
  types.reserve(outline.items.size());
  for (const OutputItem& item : outline.items) {
    types.push_back(item_type(item, scope, depth.deeper()));
  }
  return with_set_operand(statement, std::move(types), scope, depth);
}

namespace {

// One walk over the list, typing only the items asked for, as read_output_outline reads them;
// positions past the list get no type.
template <class PositionAt>
void walk_output_types_at(const parser::SelectStmt& statement, std::size_t count,
                          const PositionAt& position_at, const TypeContext& scope,
                          TypingDepth depth,
                          const std::function<void(std::size_t, std::optional<ExprType>)>& take) {
  // `next` indexes the asked positions and `position` counts list items from 0. With positions {1,
  // 1, 3}, item 0 is skipped, item 1 is typed once and handed to indices 0 and 1, item 2 is
  // skipped, and item 3 goes to index 2, after which the walk stops early.
  std::size_t next = 0;
  std::optional<parser::SelectList> list =
      depth.exhausted() ? std::nullopt : statement.select_list();
  if (list) {
    std::uint32_t position = 0;
    for (parser::SelectItem item : list->items()) {
      if (next == count) break;
      // The post-increment compares the current item's index, which is why the loop below looks
      // for `position - 1`; a position smaller than one already passed never matches and ends up
      // absent.
      if (position++ != position_at(next)) continue;
      OutputItem read;
      read.expr = item.first_expr();
      if (read.expr && is_leaf_expression(*read.expr))
        read.leaf_column = read.expr->column_ref_text();
      ExprType type = item_type(read, scope, depth.deeper());
      // Equal positions share the one type.
      while (next < count && position_at(next) == position - 1) take(next++, type);
    }
  }
  // Positions past the list get no type, as does every position when the depth is exhausted or the
  // statement has no select list.
  for (; next < count; ++next) take(next, std::nullopt);
}

}  // namespace

std::vector<std::optional<ExprType>> select_output_types_at(
    const parser::SelectStmt& statement, std::span<const std::uint32_t> positions,
    const TypeContext& scope, TypingDepth depth) {
  std::vector<std::optional<ExprType>> types(positions.size());
  walk_output_types_at(
      statement, positions.size(), [&](std::size_t i) { return positions[i]; }, scope, depth,
      [&](std::size_t i, std::optional<ExprType> type) { types[i] = std::move(type); });
  // Where either side is absent the left value stays as it is: an absent left stays absent, and a
  // typed left with an absent right keeps its own type.
  if (depth.exhausted() || !statement.select_list() || !statement.has_set_operator()) return types;
  auto operand = statement.set_operand();
  if (!operand) return types;
  const std::vector<std::optional<ExprType>> right =
      select_output_types_at(*operand, positions, scope, depth.deeper());
  for (std::size_t j = 0; j < types.size(); ++j) {
    if (types[j] && right[j]) types[j] = unify_types(*types[j], *right[j]);
  }
  return types;
}

void visit_output_types_at(const parser::SelectStmt& statement, std::size_t count,
                           const std::function<std::uint32_t(std::size_t)>& position_at,
                           const TypeContext& scope,
                           const std::function<void(std::size_t, std::optional<ExprType>)>& take,
                           TypingDepth depth) {
  // Without set operators each type is handed on as the walk makes it; with them the positions and
  // types are collected, because each position's type needs the other branch's type before it can
  // be handed on.
  if (!statement.has_set_operator()) {
    walk_output_types_at(statement, count, position_at, scope, depth, take);
    return;
  }
  std::vector<std::uint32_t> positions(count);
  for (std::size_t i = 0; i < count; ++i) positions[i] = position_at(i);
  std::vector<std::optional<ExprType>> types =
      select_output_types_at(statement, positions, scope, depth);
  for (std::size_t i = 0; i < types.size(); ++i) take(i, std::move(types[i]));
}

}  // namespace quilm::typing
