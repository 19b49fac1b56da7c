// Expression typing: the type and nullability of one expression of a model or function body in a
// scope, the types of literal texts, the common type of two types, the operators, and the
// classification of an expression as scalar, aggregate or window. Nothing here fails or reports:
// what cannot be typed is absent, and the check that needs a type decides what to say.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "typing/expr_type.hpp"
#include "typing/type_context.hpp"
#include "parser/ast.hpp"
#include "types/signature.hpp"
#include "types/sql_type.hpp"

namespace quilm::typing {

// How deep typing has gone into nested expressions and statements. The parser bounds nesting
// (except for operator chains, which are typed in a loop), but trees built otherwise need not be:
// past the limit a typing gives up with an absent result instead of exhausting the stack.
class TypingDepth {
 public:
  static constexpr std::uint32_t kLimit = 600;

  TypingDepth() = default;
  bool exhausted() const { return level_ >= kLimit; }
  TypingDepth deeper() const { return TypingDepth(level_ + 1); }

 private:
  explicit TypingDepth(std::uint32_t level) : level_(level) {}
  std::uint32_t level_ = 0;
};

// The type of an expression in `scope`, or none.
std::optional<ExprType> infer_expr_type(const parser::Expression& expr, const TypeContext& scope,
                                        TypingDepth depth = {});

// The type of a literal written as `text`: booleans, NULL, quoted texts, numbers by their range
// and form, and DATE/TIME/TIMESTAMP/INTERVAL literals; none for anything else.
std::optional<ExprType> literal_type(std::string_view text);

// CURRENT_DATE, CURRENT_TIMESTAMP, CURRENT_TIME, LOCALTIME and LOCALTIMESTAMP (any letter case):
// values written as bare words, typed as such and never looked up as columns. None for any other
// name.
std::optional<ExprType> current_datetime_type(std::string_view name);

// infer_expr_type of a leaf expression (is_leaf_expression) whose column reference `ref` has been
// read already.
std::optional<ExprType> leaf_column_type(const parser::Expression& expr,
                                         const parser::ColumnRefText& ref, const TypeContext& scope,
                                         TypingDepth depth = {});

// The integer and fraction digits an exact number type holds: an integer type counts every digit
// of its largest value (SMALLINT 5, INTEGER 10, BIGINT 19); none for other types.
struct ExactDigits {
  int integer = 0;
  int fraction = 0;
};
std::optional<ExactDigits> exact_digits(const types::SqlType& type);

// An integer written out (`100000`, `-5`) as the DECIMAL of its own digits: a literal fits where
// its value does, not where every value of its type would. None for any other expression.
std::optional<types::SqlType> written_integer_decimal(const parser::Expression& expr);

// The common type of two types (CASE branches, array elements, set operations). A DECIMAL with
// another exact number is as wide as the wider of the two, integer and fraction digits taken
// separately, at most 38 digits: decimal arithmetic takes the same type, so DECIMAL(18,2) / 100
// stays DECIMAL(18,2) and DECIMAL(10,2) * INTEGER is DECIMAL(12,2).
ExprType unify_types(const ExprType& a, const ExprType& b);
// The type of unify_types of the two taken as nullable: the widening of built-in call checks.
types::SqlType unify_cloned(const types::SqlType& a, const types::SqlType& b);

// The type of an operator expression.
std::optional<ExprType> binary_expr_type(const parser::BinaryExpr& expr, const TypeContext& scope,
                                         TypingDepth depth = {});

// The type of each operator of an arithmetic chain, the chain's own operator first and then down
// its left operands (a + b - c gives the types of a + b - c and a + b), computed bottom up in one
// pass: what binary_expr_type gives for each, for walks that need the type of every level.
struct OperatorChainLevel {
  parser::BinaryExpr level;
  std::optional<ExprType> type;
};
std::vector<OperatorChainLevel> operator_chain_types(const parser::BinaryExpr& expr,
                                                     const TypeContext& scope,
                                                     TypingDepth depth = {});

// Scalar, aggregate or window: window when an OVER clause is present anywhere it is looked for,
// else aggregate when an aggregate built-in (or an aggregate SelectItems parameter) is.
types::FunctionKind classify_expr_kind(const parser::Expression& expr, const TypeContext& scope);

}  // namespace quilm::typing
