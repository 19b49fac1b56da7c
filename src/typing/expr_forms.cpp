/*
 * Gives each expression the TypingRule of the construct it is, or holds, by a linear look-up in a
 * fixed table of sixteen syntax kinds. A construct node answers for itself, while an EXPRESSION
 * node is a wrapper whose child node carries the construct. typing_form, is_leaf_expression,
 * parenthesized_inner and held_node each read child ids straight from the tree and build a CstNode
 * only for what they return.
 */
#include "typing/expr_forms.hpp"

#include <array>
#include <utility>

namespace quilm::typing {

namespace {

using K = parser::SyntaxKind;

// Kinds absent here, EXPRESSION among them, have no rule; BETWEEN_EXPR and IN_EXPR share
// BetweenOrIn.
constexpr std::array<std::pair<K, TypingRule>, 16> kConstructs = {{
    {K::CAST_EXPR, TypingRule::Cast},
    {K::CASE_EXPR, TypingRule::Case},
    {K::SUBQUERY, TypingRule::Subquery},
    {K::EXTRACT_EXPR, TypingRule::Extract},
    {K::FUNCTION_CALL, TypingRule::FunctionCall},
    {K::QUILM_PATH_CALL, TypingRule::PathCall},
    {K::QUILM_AS_STRUCT_CALL, TypingRule::AsStruct},
    {K::BINARY_EXPR, TypingRule::Binary},
    {K::BETWEEN_EXPR, TypingRule::BetweenOrIn},
    {K::IN_EXPR, TypingRule::BetweenOrIn},
    {K::EXISTS_EXPR, TypingRule::Exists},
    {K::ARRAY_LITERAL, TypingRule::ArrayLiteral},
    {K::ARRAY_SUBSCRIPT, TypingRule::ArraySubscript},
    {K::ARRAY_SLICE, TypingRule::ArraySlice},
    {K::ROW_CONSTRUCTOR, TypingRule::RowConstructor},
    {K::STRUCT_LITERAL, TypingRule::StructLiteral},
}};

// Compares raw kinds row by row; none for a wrapper or any other kind not in the table.
std::optional<TypingRule> construct_rule(std::uint16_t raw) {
  for (const auto& [kind, rule] : kConstructs) {
    if (parser::to_raw(kind) == raw) return rule;
  }
  return std::nullopt;
}

}  // namespace

// Both walk the tree's child ids, making a node only for what they return: they run for every
// expression typed.
ExprForm typing_form(const parser::Expression& expr) {
  const parser::CstNode& self = expr.syntax();
  // A construct is judged by its own kind, so a BINARY_EXPR with a call as an operand stays
  // Binary.
  if (auto rule = construct_rule(self.kind())) return {*rule, self};
  // The child that the earliest rule takes; rules are numbered in their order.
  const syntax::Tree& tree = *self.tree();
  std::optional<TypingRule> best;
  std::uint32_t best_child = 0;
  for (const syntax::ElementId child : tree.children(self.index())) {
    if (!child.is_node()) continue;
    auto rule = construct_rule(tree.node_kind(child.index()));
    // Strictly less than, so when two children have the same rule the earlier child is kept.
    if (rule && (!best || *rule < *best)) {
      best = rule;
      best_child = child.index();
    }
  }
  if (best) return {*best, parser::CstNode(self.tree(), best_child)};
  // Nothing below is a construct: Other, with the wrapper itself as the node.
  return {TypingRule::Other, self};
}

bool is_leaf_expression(const parser::Expression& expr) {
  const parser::CstNode& self = expr.syntax();
  if (self.kind() != parser::to_raw(K::EXPRESSION)) return false;
  for (const syntax::ElementId child : self.tree()->children(self.index())) {
    // Any child node rules out a leaf; a node holding only tokens, or nothing at all, counts as
    // one.
    if (child.is_node()) return false;
  }
  return true;
}

std::optional<parser::Expression> parenthesized_inner(const parser::Expression& expr) {
  const parser::CstNode& self = expr.syntax();
  if (self.kind() != parser::to_raw(K::EXPRESSION)) return std::nullopt;
  const syntax::Tree& tree = *self.tree();
  std::optional<std::uint32_t> inner;
  bool parenthesis = false;
  for (const syntax::ElementId element : tree.children(self.index())) {
    if (element.is_node()) {
      // A second child node means the parentheses do not enclose one expression.
      if (inner) return std::nullopt;
      inner = element.index();
      continue;
    }
    const K kind = parser::from_raw(tree.token_kind(element.index()));
    if (kind == K::LPAREN || kind == K::RPAREN) {
      parenthesis = true;
    } else if (!parser::is_trivia(kind)) {
      // Any other token, such as an operator or a name, makes the wrapper more than parentheses.
      return std::nullopt;
    }
  }
  // Both are required: a wrapper with no parenthesis, or with `()` and no node inside, gives none.
  if (!parenthesis || !inner) return std::nullopt;
  // Gives none when the held node cannot be cast to an Expression.
  return parser::Expression::cast(parser::CstNode(self.tree(), *inner));
}

std::optional<parser::CstNode> held_node(const parser::Expression& expr, parser::SyntaxKind kind) {
  const parser::CstNode& self = expr.syntax();
  // A construct is not searched inside: asked for FUNCTION_CALL, a CAST_EXPR gives none even when
  // it holds a call.
  if (construct_rule(self.kind())) {
    if (self.kind() == parser::to_raw(kind)) return self;
    return std::nullopt;
  }
  return parser::child_of_kind(self, kind);
}

}  // namespace quilm::typing
