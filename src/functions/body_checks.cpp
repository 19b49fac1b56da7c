#include "functions/body_checks.hpp"

#include <map>
#include <set>
#include <string>
#include <utility>

#include "typing/expr_forms.hpp"
#include "typing/expr_typing.hpp"
#include "functions/node_span.hpp"
#include "typing/row_requirements.hpp"

namespace quilm::functions {

using namespace typing;

namespace {

using types::SqlType;
using types::SqlTypeKind;

Diagnostic error_at(std::string message, DiagnosticRange range, DiagnosticCode code) {
  return Diagnostic{std::move(message), std::nullopt, range, Severity::Error, code};
}

bool is_arithmetic_operator(std::string_view op) {
  return op.size() == 1 && std::string_view("+-*/%").find(op[0]) != std::string_view::npos;
}

bool is_date_or_time(SqlTypeKind kind) {
  return kind == SqlTypeKind::Date || kind == SqlTypeKind::Time || kind == SqlTypeKind::Timestamp;
}

// The type of a parameter inside its function's body.
SqlType param_scope_type(const types::FunctionParam& param) {
  if (!param.type || !param.type->ok()) return SqlType::Unknown{};
  const auto* expr = std::get_if<types::SigType::Expr>(&param.type->value().value);
  if (!expr) return SqlType::Unknown{};
  if (const auto* concrete =
          std::get_if<types::TypeConstraint::Concrete>(&expr->constraint.value)) {
    return concrete->type;
  }
  if (std::holds_alternative<types::TypeConstraint::Numeric>(expr->constraint.value)) {
    return SqlType::Double{};
  }
  return SqlType::Unknown{};
}

// The operator expression an expression is: an operator node is its own, an operand wrapper gives
// the one it holds. (Expression::binary_expr looks at the children first: it would give the left
// operand of an operator whose left operand is an operator too, skipping a level of a chain, and
// the condition of a WHEN clause, skipping its result.)
std::optional<parser::BinaryExpr> operator_of(const parser::Expression& expr) {
  if (auto own = parser::BinaryExpr::cast(expr.syntax())) return own;
  if (parser::kind_of(expr.syntax()) != parser::SyntaxKind::EXPRESSION) return std::nullopt;
  return expr.binary_expr();
}

// The call an expression is: the call node itself, or the one an operand wrapper holds (not one an
// operator holds as its operand, which would leave the operator and its other operands unchecked).
std::optional<parser::QuilmPathCall> call_of(const parser::Expression& expr) {
  if (auto own = parser::QuilmPathCall::cast(expr.syntax())) return own;
  if (parser::kind_of(expr.syntax()) != parser::SyntaxKind::EXPRESSION) return std::nullopt;
  return expr.path_call();
}

// The same for quilm.as_struct.
bool is_as_struct(const parser::Expression& expr) {
  if (parser::QuilmAsStructCall::cast(expr.syntax())) return true;
  return parser::kind_of(expr.syntax()) == parser::SyntaxKind::EXPRESSION &&
         expr.as_struct_call().has_value();
}

// A subquery or EXISTS, itself or held by an operand wrapper: typed, not walked. (A clause that
// holds one among other operands is walked.)
bool is_query(const parser::Expression& expr) {
  const parser::SyntaxKind kind = parser::kind_of(expr.syntax());
  if (kind == parser::SyntaxKind::SUBQUERY || kind == parser::SyntaxKind::EXISTS_EXPR) return true;
  return kind == parser::SyntaxKind::EXPRESSION &&
         (expr.subquery().has_value() || expr.exists_expr().has_value());
}

// The walk of one expression. Operator chains (a + b + c ...) nest their left operands as deep as
// they are long, so a chain is taken apart into levels and checked bottom up in a loop; every
// other nesting is bounded by the parser.
class BodyWalk {
 public:
  BodyWalk(const TypeContext& scope, std::string_view text, std::vector<Diagnostic>& diagnostics,
           const CallCheck* check_call)
      : scope_(scope), text_(text), diagnostics_(diagnostics), check_call_(check_call) {}

  std::optional<ExprType> walk(const parser::Expression& expr) {
    if (check_call_) {
      if (auto call = call_of(expr)) {
        std::vector<Diagnostic> found = (*check_call_)(*call, scope_, text_);
        for (Diagnostic& diagnostic : found) diagnostics_.push_back(std::move(diagnostic));
        return infer_expr_type(expr, scope_);
      }
    }
    if (is_as_struct(expr)) return infer_expr_type(expr, scope_);
    if (operator_of(expr)) return walk_operator_chain(expr);
    return walk_other(expr);
  }

 private:
  struct Level {
    parser::Expression expr;
    parser::BinaryExpr binary;
  };
  using LevelTypes = std::map<std::size_t, std::optional<ExprType>>;  // by level

  // Whether `walk` takes the expression as an operator expression.
  bool is_operator_level(const parser::Expression& expr) const {
    if (check_call_ && call_of(expr)) return false;
    return !is_as_struct(expr) && operator_of(expr);
  }

  std::optional<ExprType> walk_operator_chain(const parser::Expression& top) {
    // levels[0] is `top`; each next one is the left operand of the one before.
    std::vector<Level> levels{{top, *operator_of(top)}};
    for (;;) {
      std::optional<parser::Expression> left = levels.back().binary.first_expr();
      if (!left || !is_operator_level(*left)) break;
      levels.push_back({*left, *operator_of(*left)});
    }
    const LevelTypes level_types = type_levels(levels);
    // Every level notes the same length: its operand walk starts with the levels below it.
    const std::size_t noted = diagnostics_.size();
    std::optional<ExprType> below;
    for (std::size_t i = levels.size(); i-- > 0;) {
      const Level& level = levels[i];
      std::vector<parser::Expression> operands = level.binary.expr_children();
      std::vector<std::optional<ExprType>> types;
      for (std::size_t k = 0; k < operands.size(); ++k) {
        const bool is_lower_level = k == 0 && i + 1 < levels.size();
        types.push_back(is_lower_level ? std::move(below) : walk(operands[k]));
      }
      below = level_result(levels, i, types, noted, level_types);
    }
    return below;
  }

  std::optional<ExprType> level_result(const std::vector<Level>& levels, std::size_t i,
                                       const std::vector<std::optional<ExprType>>& operands,
                                       std::size_t noted, const LevelTypes& level_types) {
    const Level& level = levels[i];
    std::optional<std::string_view> op = level.binary.operator_text();
    if (op && is_arithmetic_operator(*op) && diagnostics_.size() == noted && operands.size() == 2 &&
        operands[0] && operands[1] &&
        !arith_operands_compatible(operands[0]->ty, operands[1]->ty, *op)) {
      diagnostics_.push_back(error_at("Cannot apply `" + std::string(*op) + "` to `" +
                                          operands[0]->ty.to_sql_string() + "` and `" +
                                          operands[1]->ty.to_sql_string() + "` in function body",
                                      node_span(level.expr.syntax()),
                                      DiagnosticCode::FunctionBodyTypeMismatch));
      return std::nullopt;
    }
    if (!type_is_read(levels, i)) return std::nullopt;
    if (auto known = level_types.find(i); known != level_types.end()) return known->second;
    return infer_expr_type(level.expr, scope_);
  }

  // Only an arithmetic level above reads a level's type, and the caller the top one's.
  static bool type_is_read(const std::vector<Level>& levels, std::size_t i) {
    if (i == 0) return true;
    std::optional<std::string_view> parent = levels[i - 1].binary.operator_text();
    return parent && is_arithmetic_operator(*parent);
  }

  // Whether typing the level's expression comes down to typing its operator (as it does through
  // an operand wrapper and parentheses), so the chain's typing gives its type.
  static bool typed_as_operator(const Level& level) {
    parser::Expression expr = level.expr;
    while (auto inner = parenthesized_inner(expr)) expr = *inner;
    const ExprForm form = typing_form(expr);
    return form.rule == TypingRule::Binary && form.node == level.binary.syntax();
  }

  // Types every level whose type is read, from the top: an arithmetic run of the chain is typed
  // once, bottom up, for all its levels, instead of once per level.
  LevelTypes type_levels(const std::vector<Level>& levels) const {
    LevelTypes level_types;
    std::map<std::uint32_t, std::size_t> level_of_node;
    for (std::size_t i = 0; i < levels.size(); ++i) {
      if (typed_as_operator(levels[i])) {
        level_of_node.emplace(levels[i].binary.syntax().index(), i);
      }
    }
    for (std::size_t i = 0; i < levels.size(); ++i) {
      if (!type_is_read(levels, i) || level_types.contains(i) ||
          !level_of_node.contains(levels[i].binary.syntax().index())) {
        continue;
      }
      for (OperatorChainLevel& typed : operator_chain_types(levels[i].binary, scope_)) {
        auto found = level_of_node.find(typed.level.syntax().index());
        if (found != level_of_node.end()) level_types.emplace(found->second, std::move(typed.type));
      }
    }
    return level_types;
  }

  std::optional<ExprType> walk_other(const parser::Expression& expr) {
    std::vector<parser::Expression> children = parser::expr_children(expr.syntax());
    if (children.empty()) {
      if (std::optional<parser::ColumnRef> ref = expr.column_ref(); ref && !ref->qualifier) {
        if (!scope_.resolve_column(std::nullopt, ref->name) && !infer_expr_type(expr, scope_)) {
          diagnostics_.push_back(error_at("Unknown identifier `" + ref->name +
                                              "` \u2014 not a parameter or in any enclosing scope",
                                          node_span(expr.syntax()),
                                          DiagnosticCode::UnknownIdentifier));
          return std::nullopt;
        }
      }
    }
    if (is_query(expr)) return infer_expr_type(expr, scope_);
    for (const parser::Expression& child : children) walk(child);
    return infer_expr_type(expr, scope_);
  }

  const TypeContext& scope_;
  std::string_view text_;
  std::vector<Diagnostic>& diagnostics_;
  const CallCheck* check_call_;
};

}  // namespace

bool arith_operands_compatible(const SqlType& left, const SqlType& right, std::string_view op) {
  const SqlTypeKind l = left.kind();
  const SqlTypeKind r = right.kind();
  auto null_or_unknown = [](SqlTypeKind kind) {
    return kind == SqlTypeKind::Null || kind == SqlTypeKind::Unknown;
  };
  if (null_or_unknown(l) || null_or_unknown(r)) return true;
  if (is_numeric_type(left) && is_numeric_type(right)) return true;
  if (op.empty()) return false;
  switch (op[0]) {
    case '*':
    case '/':
      return l == SqlTypeKind::Interval || r == SqlTypeKind::Interval;
    case '+':
    case '-':
      if (is_date_or_time(l) && l == r) return op[0] == '-';
      if (is_date_or_time(l) && r == SqlTypeKind::Interval) return true;
      if (l == SqlTypeKind::Interval && (is_date_or_time(r) || r == SqlTypeKind::Interval)) {
        return true;
      }
      return false;
    default:
      return false;
  }
}

TypeContext param_type_context(std::span<const types::FunctionParam> params) {
  TypeContext scope;
  for (const types::FunctionParam& param : params) {
    if (param.name.empty()) continue;
    scope.add_local_column(param.name, ExprType{param_scope_type(param), true});
    if (param.type && param.type->ok()) {
      if (const auto* items =
              std::get_if<types::SigType::SelectItems>(&param.type->value().value)) {
        scope.set_param_kind(param.name, items->kind);
      }
    }
  }
  return scope;
}

std::optional<ExprType> check_body_expr(const parser::Expression& expr, const TypeContext& scope,
                                        std::string_view text, std::vector<Diagnostic>& diagnostics,
                                        const CallCheck* check_call) {
  return BodyWalk(scope, text, diagnostics, check_call).walk(expr);
}

std::vector<Diagnostic> check_function_body(std::span<const types::FunctionParam> params,
                                            const parser::Expression& body, std::string_view text,
                                            const CallCheck& check_call) {
  std::vector<Diagnostic> diagnostics;
  std::set<std::string, std::less<>> seen;
  for (const types::FunctionParam& param : params) {
    if (param.name.empty()) continue;
    if (seen.insert(param.name).second) continue;
    if (param.name_range) {
      diagnostics.push_back(error_at("Duplicate parameter name `" + param.name + "`",
                                     *param.name_range, DiagnosticCode::DuplicateParameterName));
    }
  }
  if (!diagnostics.empty()) return diagnostics;
  check_body_expr(body, param_type_context(params), text, diagnostics, &check_call);
  return diagnostics;
}

std::vector<Diagnostic> check_return_type(const types::FunctionSig& signature,
                                          const parser::Expression& body, std::string_view,
                                          std::shared_ptr<const FunctionMap> functions) {
  if (signature.completeness != types::SignatureCompleteness::Complete) return {};
  if (!signature.ret || !signature.ret->ok()) return {};
  const auto* declared = std::get_if<types::SigType::Expr>(&signature.ret->value().value);
  if (!declared) return {};
  TypeContext scope = param_type_context(signature.params);
  if (functions) scope.add_functions(std::move(functions));
  const auto* concrete = std::get_if<types::TypeConstraint::Concrete>(&declared->constraint.value);
  if (concrete) scope.set_expected_result(concrete->type);
  std::optional<ExprType> type = infer_expr_type(body, scope);
  if (!type || type->ty.is<SqlType::Null>() || type->ty.is<SqlType::Unknown>()) return {};
  // A concrete type is satisfied as a call's argument satisfies it: `-> Expr<INTEGER> AS (1)` and
  // `-> Expr<VARCHAR> AS ('a')` need no CAST.
  if (concrete ? value_satisfies(concrete->type, type->ty, body)
               : declared->constraint.accepts(type->ty))
    return {};
  return {error_at("Return type mismatch: declared `-> " +
                       signature.return_text.value_or("<unknown return type>") +
                       "` but body evaluates to `" + type->ty.to_sql_string() + "`",
                   node_span(body.syntax()),
                   DiagnosticCode::ReturnTypeMismatch)};
}

}  // namespace quilm::functions
