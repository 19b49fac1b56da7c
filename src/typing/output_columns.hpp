// What a SELECT statement produces: its output columns with names and types (in its own scope,
// its CTEs included), and its output types alone (in the scope handed over, merged position by
// position with the branches of UNION, INTERSECT and EXCEPT).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "typing/expr_typing.hpp"
#include "typing/type_context.hpp"
#include "parser/ast.hpp"

namespace quilm::typing {

// One column per select item of the first SELECT (set operations are not looked at): named by its
// alias, else its column name, "extract", "case_expr" or the function name, else "col{position}";
// an item that cannot be typed (a star among them) is UNKNOWN and nullable.
ColumnItems select_output_columns(const parser::SelectStmt& statement, const TypeContext& scope,
                                  TypingDepth depth = {});

// What select_output_columns reads of the statement's tree before typing: each item's name and
// expression, and the column the expression is when it is a leaf. Read apart, so that a model's
// CTE bodies are read once per parse.
struct OutputItem {
  std::string name;
  std::optional<parser::Expression> expr;
  std::optional<parser::ColumnRefText> leaf_column;
  friend bool operator==(const OutputItem&, const OutputItem&) = default;
};
struct OutputOutline {
  bool has_list = false;  // a select list, even an empty one
  bool has_with = false;  // CTEs of its own
  std::vector<OutputItem> items;
  friend bool operator==(const OutputOutline&, const OutputOutline&) = default;
};
OutputOutline read_output_outline(const parser::SelectStmt& statement);
// select_output_columns with the statement's outline read already.
ColumnItems select_output_columns(const parser::SelectStmt& statement, const OutputOutline& outline,
                                  const TypeContext& scope, TypingDepth depth = {});

// One type per select item, typed in `scope` itself (the statement's own CTEs are not added),
// unified with the types of the set operand's items at the same positions.
std::vector<ExprType> select_output_types(const parser::SelectStmt& statement,
                                          const TypeContext& scope, TypingDepth depth = {});

// select_output_types with the statement's outline read already.
std::vector<ExprType> select_output_types(const parser::SelectStmt& statement,
                                          const OutputOutline& outline, const TypeContext& scope,
                                          TypingDepth depth = {});

// The types select_output_types gives the items at `positions` (ascending positions among the
// select list's items) and only those, in that order: absent for a position past the list, or
// when it gives none. A model's columns are typed one by one without typing the whole list.
std::vector<std::optional<ExprType>> select_output_types_at(
    const parser::SelectStmt& statement, std::span<const std::uint32_t> positions,
    const TypeContext& scope, TypingDepth depth = {});

// The same types for the `count` positions `position_at(0)`, `position_at(1)`, ... (ascending),
// handed to `take(index, type)` one by one in that order, without collecting them or the
// positions: a generated list's millions of types need not be held at once (a list with set
// operators is still typed whole, its branches unified).
void visit_output_types_at(const parser::SelectStmt& statement, std::size_t count,
                           const std::function<std::uint32_t(std::size_t)>& position_at,
                           const TypeContext& scope,
                           const std::function<void(std::size_t, std::optional<ExprType>)>& take,
                           TypingDepth depth = {});

}  // namespace quilm::typing
