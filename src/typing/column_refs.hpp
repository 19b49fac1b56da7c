// The column references of one SELECT statement, each with the type its position expects, handed
// to a caller's visitor: the one walk behind the undeclared-column check, the columns a model uses
// from its inputs, and the identifier checks of function bodies. Also the undeclared-column check
// itself: the references that resolve in no relation of the scope, each with its message.
//
// The walk keeps its own stack, so no recursion follows the depth of an expression.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "typing/expr_type.hpp"
#include "typing/type_context.hpp"
#include "parser/ast.hpp"

namespace quilm::typing {

// Called once per column reference: the reference as written, the type its position expects (the
// other operand of a comparison or arithmetic, DOUBLE inside SUM and AVG) and its text span (the
// trivia after it left out). Typed literals (DATE '2024-01-01') and CURRENT_DATE and its kin are
// no column references. A CAST's operand expects nothing.
using ColumnRefVisitor = std::function<void(
    const parser::ColumnRef& ref, const std::optional<ExprType>& expected, parser::TextSpan span)>;

// The statement's own clauses in this order: select items, WHERE, the ON conditions of its joins,
// GROUP BY, HAVING, ORDER BY, QUALIFY. Table references, subqueries, EXISTS, CTE bodies, window
// specifications and USING lists are not visited; the other operands of an operator that holds
// one of them are.
void visit_select_column_refs(const parser::SelectStmt& statement, const TypeContext& scope,
                              const ColumnRefVisitor& visitor);

// One expression, its position expecting `expected`.
void visit_expr_column_refs(const parser::Expression& expr, const TypeContext& scope,
                            const std::optional<ExprType>& expected,
                            const ColumnRefVisitor& visitor);

// A column reference that resolves in no relation of the scope.
struct UndeclaredColumnRef {
  std::string message;
  std::string column;                    // as written
  std::optional<std::string> qualifier;  // as written
  parser::TextSpan span;
  friend bool operator==(const UndeclaredColumnRef&, const UndeclaredColumnRef&) = default;
};

// The unresolved column references of the statement's own clauses, in visiting order. References
// to the statement's output aliases (compared ignoring case) and the words true, false and null are
// no column references.
std::vector<UndeclaredColumnRef> undeclared_columns(const parser::SelectStmt& statement,
                                                    const TypeContext& scope);

}  // namespace quilm::typing
