#include "typing/column_refs.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/text.hpp"
#include "typing/expr_forms.hpp"
#include "typing/expr_typing.hpp"
#include "types/known_functions.hpp"

namespace quilm::typing {

namespace {

using parser::CstNode;
using parser::Expression;
using parser::SyntaxKind;

// The expression itself is a column: it holds no expression, and its tokens read as one. A typed
// literal (DATE '2024-01-01') holds a name too, but is no column, nor is CURRENT_DATE and its kin.
std::optional<parser::ColumnRef> leaf_column(const Expression& expr) {
  if (parser::kind_of(expr.syntax()) != SyntaxKind::EXPRESSION) return std::nullopt;
  if (parser::first_expr(expr.syntax())) return std::nullopt;
  if (parser::has_token_of_kind(expr.syntax(), SyntaxKind::STRING)) return std::nullopt;
  std::optional<parser::ColumnRef> ref = expr.column_ref();
  if (ref && !ref->qualifier && current_datetime_type(ref->name)) return std::nullopt;
  return ref;
}

// An operand that takes its expected type from the other one: a column, but not TRUE or FALSE,
// which give the other operand of `x = TRUE` its expected type.
bool operand_column(const Expression& expr) {
  std::optional<parser::ColumnRef> ref = leaf_column(expr);
  if (!ref) return false;
  if (!ref->qualifier && (ref->name.size() == 4 || ref->name.size() == 5)) {
    const std::string word = ascii_lower(ref->name);
    if (word == "true" || word == "false") return false;
  }
  return true;
}

// The reference's own text, without the trivia the tree keeps after it.
parser::TextSpan reference_span(const Expression& expr) {
  const parser::TextSpan whole = expr.range();
  const auto length =
      static_cast<std::uint32_t>(parser::text_without_trailing_trivia(expr.syntax()).size());
  return parser::TextSpan(whole.start, whole.start + length);
}

// The two direct EXPRESSION children of a binary expression; none when it has another number of
// them (a unary operator, or an operand that is an operator itself and so no EXPRESSION node).
std::optional<std::pair<Expression, Expression>> expression_operands(const Expression& expr) {
  std::vector<CstNode> operands;
  for (const CstNode& child : expr.syntax().children()) {
    if (parser::from_raw(child.kind()) != SyntaxKind::EXPRESSION) continue;
    operands.push_back(child);
    if (operands.size() > 2) return std::nullopt;
  }
  if (operands.size() != 2) return std::nullopt;
  auto left = Expression::cast(operands[0]);
  auto right = Expression::cast(operands[1]);
  if (!left || !right) return std::nullopt;
  return std::pair{*left, *right};
}

const ExprType& expected_inside_sum_and_avg() {
  static const ExprType type{types::SqlType::Double{}, true};
  return type;
}

// One walk: a stack of expressions still to visit, in visiting order from its top, each with the
// type its position expects.
class ColumnRefWalk {
 public:
  ColumnRefWalk(const TypeContext& scope, const ColumnRefVisitor& visitor)
      : scope_(scope), visitor_(visitor) {}

  void visit(const Expression& expr, const std::optional<ExprType>& expected) {
    tree_ = expr.syntax().tree();
    reserve_for(expr.syntax().index());
    expected_.assign(1, std::nullopt);
    if (expected) expected_.push_back(expected);
    pending_.push_back({expr.syntax().index(), static_cast<std::uint32_t>(expected_.size() - 1)});
    while (!pending_.empty()) {
      const Pending next = pending_.back();
      pending_.pop_back();
      if (auto expr_at = Expression::cast(CstNode(tree_, next.node))) step(*expr_at, next.expected);
    }
  }

 private:
  // An expression still to visit, as its node and the index of the type its position expects in
  // expected_ (0: none). Small, so a long operator chain, whose right operands all wait while the
  // walk goes down its left, holds a few bytes per operand.
  struct Pending {
    std::uint32_t node;
    std::uint32_t expected;
  };

  // Room for every node below `node`, each of which waits at most once: the right operands of a
  // chain of millions all wait while the walk goes down its left, and an array grown by doubling
  // would hold its old and its new copy at once. Pages reserved and never written cost nothing.
  // Nodes are numbered in finish order, so those below a node are the ones numbered from its
  // first finished descendant (down its first node children) up to it.
  void reserve_for(std::uint32_t node) {
    std::uint32_t first = node;
    for (bool deeper = true; deeper;) {
      deeper = false;
      for (const syntax::ElementId child : tree_->children(first)) {
        if (child.is_node()) {
          first = child.index();
          deeper = true;
          break;
        }
      }
    }
    const std::size_t below = node - first + 1;
    if (below > pending_.capacity()) pending_.reserve(below);
  }

  std::uint32_t expecting(std::optional<ExprType> type) {
    if (!type) return 0;
    expected_.push_back(std::move(type));
    return static_cast<std::uint32_t>(expected_.size() - 1);
  }

  // A construct is taken by its own kind only: an operator holding a call, a subquery or a CASE
  // as an operand is an operator, and each of its operands is visited. An operand wrapper (an
  // EXPRESSION node holding a construct) visits what it holds.
  void step(const Expression& expr, std::uint32_t expected) {
    if (auto ref = leaf_column(expr)) {
      visitor_(*ref, expected_[expected], reference_span(expr));
      return;
    }
    const SyntaxKind kind = parser::kind_of(expr.syntax());
    // Their columns belong to another scope.
    if (kind == SyntaxKind::EXISTS_EXPR || kind == SyntaxKind::SUBQUERY) return;
    // The children go onto the stack in order, then are turned around so the first comes off
    // first.
    const std::size_t first = pending_.size();
    if (kind == SyntaxKind::CAST_EXPR) {
      // The operand is converted: it need not have the type the CAST's position expects.
      for (const Expression& child : parser::expr_children(expr.syntax())) add(child, 0);
    } else if (auto case_expr = parser::CaseExpr::cast(expr.syntax())) {
      add(case_expr->operand(), 0);
      for (parser::WhenClause when : case_expr->when_clauses()) {
        add(when.first_expr(), 0);
        add(when.rhs(), 0);
      }
      add(case_expr->else_expr(), 0);
    } else if (auto call = parser::FunctionCall::cast(expr.syntax())) {
      std::uint32_t argument_type = 0;
      if (auto name = call->name()) {
        types::KnownFunction known = types::classify_function_name(*name);
        if (known == types::KnownFunction::Sum || known == types::KnownFunction::Avg) {
          argument_type = expecting(expected_inside_sum_and_avg());
        }
      }
      for (const Expression& argument : call->args()) add(argument, argument_type);
      if (auto filter = call->filter_clause()) add(filter->first_expr(), 0);
    } else if (auto operands = kind == SyntaxKind::BINARY_EXPR ? expression_operands(expr)
                                                                : std::nullopt) {
      const auto& [left, right] = *operands;
      const bool left_column = operand_column(left);
      const bool right_column = operand_column(right);
      if (left_column && !right_column) {
        add(left, expecting(operand_type(right)));
        add(right, expected);
      } else if (right_column && !left_column) {
        add(left, expected);
        add(right, expecting(operand_type(left)));
      } else {
        add(left, expected);
        add(right, expected);
      }
    } else {
      for (const Expression& child : parser::expr_children(expr.syntax())) add(child, expected);
    }
    std::reverse(pending_.begin() + static_cast<std::ptrdiff_t>(first), pending_.end());
  }

  void add(const std::optional<Expression>& expr, std::uint32_t expected) {
    if (expr && !literal_leaf(expr->syntax().index()))
      pending_.push_back({expr->syntax().index(), expected});
  }

  // A number or string and nothing else: it holds no column reference, so it need not wait
  // (the right operands of a long sum of literals would all wait while the walk goes down its
  // left).
  bool literal_leaf(std::uint32_t node) const {
    bool literal = false;
    for (const syntax::ElementId child : tree_->children(node)) {
      if (child.is_node()) return false;
      const SyntaxKind kind = parser::from_raw(tree_->token_kind(child.index()));
      if (parser::is_trivia(kind)) continue;
      if (kind != SyntaxKind::NUMBER && kind != SyntaxKind::STRING) return false;
      if (literal) return false;
      literal = true;
    }
    return literal;
  }

  // The type infer_expr_type gives the operand. An arithmetic chain is typed once for all its
  // levels: a walk down a chain asks for the type of each level's left operand, and typing each
  // alone would cost as much as the rest of the chain.
  std::optional<ExprType> operand_type(const Expression& operand) {
    Expression inner = operand;
    while (auto unwrapped = parenthesized_inner(inner)) inner = *unwrapped;
    ExprForm form = typing_form(inner);
    if (form.rule != TypingRule::Binary) return infer_expr_type(operand, scope_);
    if (auto known = chain_types_.find(key_of(form.node)); known != chain_types_.end()) {
      return known->second;
    }
    std::vector<OperatorChainLevel> levels =
        operator_chain_types(*parser::BinaryExpr::cast(form.node), scope_);
    if (levels.empty()) return std::nullopt;
    for (OperatorChainLevel& level : levels) {
      chain_types_.emplace(key_of(level.level.syntax()), std::move(level.type));
    }
    return chain_types_.at(key_of(form.node));
  }

  // A node by its kind and range: nodes of one kind with the same range are typed alike.
  using NodeKey = std::tuple<std::uint16_t, std::uint32_t, std::uint32_t>;
  struct NodeKeyHash {
    std::size_t operator()(const NodeKey& key) const {
      const auto& [kind, start, end] = key;
      return (std::size_t{start} << 32 | end) * 0x9E3779B97F4A7C15ull + kind;
    }
  };
  static NodeKey key_of(const CstNode& node) {
    const parser::TextSpan span = parser::span_of(node);
    return {node.kind(), span.start, span.end};
  }

  const TypeContext& scope_;
  const ColumnRefVisitor& visitor_;
  syntax::TreePtr tree_;  // the tree of the expression under visit
  std::vector<Pending> pending_;
  std::vector<std::optional<ExprType>> expected_;
  std::unordered_map<NodeKey, std::optional<ExprType>, NodeKeyHash> chain_types_;
};

void visit_first_expr(ColumnRefWalk& walk, const CstNode& node) {
  if (auto expr = parser::first_expr(node)) walk.visit(*expr, std::nullopt);
}

}  // namespace

void visit_select_column_refs(const parser::SelectStmt& statement, const TypeContext& scope,
                              const ColumnRefVisitor& visitor) {
  ColumnRefWalk walk(scope, visitor);
  if (auto list = statement.select_list()) {
    for (parser::SelectItem item : list->items()) visit_first_expr(walk, item.syntax());
  }
  if (auto where = statement.where_clause()) visit_first_expr(walk, where->syntax());
  if (auto from = statement.from_clause()) {
    for (parser::JoinClause join : from->joins()) {
      auto condition = join.condition();
      if (!condition) continue;
      if (auto on = condition->on_expr()) walk.visit(*on, std::nullopt);
    }
  }
  if (auto group_by = statement.group_by_clause()) {
    for (const Expression& expr : parser::expr_children(group_by->syntax())) {
      walk.visit(expr, std::nullopt);
    }
  }
  if (auto having = statement.having_clause()) visit_first_expr(walk, having->syntax());
  if (auto order_by = statement.order_by_clause()) {
    for (parser::OrderByItem item : order_by->items()) visit_first_expr(walk, item.syntax());
  }
  if (auto qualify = statement.qualify_clause()) visit_first_expr(walk, qualify->syntax());
}

void visit_expr_column_refs(const parser::Expression& expr, const TypeContext& scope,
                            const std::optional<ExprType>& expected,
                            const ColumnRefVisitor& visitor) {
  ColumnRefWalk(scope, visitor).visit(expr, expected);
}

std::vector<UndeclaredColumnRef> undeclared_columns(const parser::SelectStmt& statement,
                                                    const TypeContext& scope) {
  std::unordered_set<std::string> aliases;
  if (auto list = statement.select_list()) {
    for (parser::SelectItem item : list->items()) {
      if (auto alias = item.alias()) aliases.insert(unicode_lower(*alias));
    }
  }
  std::vector<UndeclaredColumnRef> found;
  auto check_column_ref = [&](const parser::ColumnRef& ref, const std::optional<ExprType>&,
                              parser::TextSpan span) {
    const std::string lower = unicode_lower(ref.name);
    if (lower == "true" || lower == "false" || lower == "null") return;
    if (!ref.qualifier && aliases.contains(lower)) return;
    if (scope.resolve_column(ref.qualifier, ref.name)) return;
    std::string message;
    if (ref.qualifier) {
      if (auto relation = scope.describe_relation(*ref.qualifier)) {
        message = "Column '" + ref.name + "' not found in " + *relation;
      } else {
        message = "Column '" + *ref.qualifier + "." + ref.name + "' not found";
      }
    } else {
      message = "Column '" + ref.name + "' not found in any source, model, or CTE";
    }
    found.push_back({std::move(message), ref.name, ref.qualifier, span});
  };
  visit_select_column_refs(statement, scope, check_column_ref);
  return found;
}

}  // namespace quilm::typing
