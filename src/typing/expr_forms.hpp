// Which construct an expression is, as the typing rules see it. An operand wrapper (an EXPRESSION
// node, or another node that merely holds an expression) is the construct of its first child of
// that kind, tried in the order of the typing rules; a construct node (a call, an operator, a
// CASE, ...) is only itself, so an operator whose left operand is a call is typed as the operator.
#pragma once

#include <optional>

#include "parser/ast.hpp"

namespace quilm::typing {

// In the order the typing rules try them.
enum class TypingRule {
  Cast,
  Case,
  Subquery,
  Extract,
  FunctionCall,
  PathCall,
  AsStruct,
  Binary,
  BetweenOrIn,
  Exists,
  ArrayLiteral,
  ArraySubscript,
  ArraySlice,
  RowConstructor,
  StructLiteral,
  Other,  // a column reference or a literal, read from the expression's own text
};

struct ExprForm {
  TypingRule rule;
  parser::CstNode node;  // the construct's node; the expression itself for Other
};

ExprForm typing_form(const parser::Expression& expr);

// An EXPRESSION node without child nodes (a column reference, a literal): no parentheses to take
// off, and its form is Other. Most expressions typed are such leaves.
bool is_leaf_expression(const parser::Expression& expr);

// The expression inside parentheses, for "(x)": an EXPRESSION node whose tokens are parentheses
// (at least one) and trivia, around exactly one child node that is an expression.
std::optional<parser::Expression> parenthesized_inner(const parser::Expression& expr);

// The node of `kind` that the expression holds by the same reading: the expression itself when it
// is a construct of that kind, else (for a wrapper) its first child of that kind.
std::optional<parser::CstNode> held_node(const parser::Expression& expr, parser::SyntaxKind kind);

}  // namespace quilm::typing
