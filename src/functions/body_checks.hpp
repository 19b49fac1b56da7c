// Checks of a quilm.define body against the definition: parameter names written twice, identifiers
// that name nothing in scope, arithmetic on operand types that do not combine, and a body whose
// type does not satisfy the declared result. The expression walk also checks a called function's
// body where a call expands it. Nothing here keeps state or pushes: each check returns (or appends
// to) a list of diagnostics, with ranges counted over the text it was given.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "typing/expr_type.hpp"
#include "typing/type_context.hpp"
#include "typing/diagnostic.hpp"
#include "parser/ast.hpp"
#include "types/function_sig.hpp"

namespace quilm::functions {

using typing::Diagnostic;
using typing::ExprType;
using typing::FunctionMap;
using typing::TypeContext;

// Checks one quilm.functions call found in a body: the call node, the scope of the body and the
// text the node was parsed from.
using CallCheck = std::function<std::vector<Diagnostic>(
    const parser::QuilmPathCall& call, const TypeContext& scope, std::string_view text)>;

// "duplicate-parameter-name" for every repeat of a name (at the repeat's name); only without
// repeats, the checks of check_body_expr over the body in the parameters' scope. Here and below,
// ranges are byte spans of `text`.
std::vector<Diagnostic> check_function_body(std::span<const types::FunctionParam> params,
                                            const parser::Expression& body, std::string_view text,
                                            const CallCheck& check_call);

// "return-type-mismatch" when a complete signature declares Expr<T> and the body's type (typed in
// the parameters' scope, the result expected to be T when T is a type) is neither NULL, UNKNOWN
// nor accepted by T. At most one diagnostic. `functions` enter the scope too, so that calls of
// them in the body have their declared types.
std::vector<Diagnostic> check_return_type(const types::FunctionSig& signature,
                                          const parser::Expression& body, std::string_view text,
                                          std::shared_ptr<const FunctionMap> functions = nullptr);

// Walks one expression: quilm.functions calls go to `check_call` (when given) and are not walked
// further, quilm.as_struct, subqueries and EXISTS are not walked, operators of + - * / % get their
// operand types checked, and a bare name that nothing resolves is an unknown identifier. Appends
// to `diagnostics`; gives the expression's type, none when it was reported or cannot be typed.
// Operator chains are walked with a stack of their own, however long.
std::optional<ExprType> check_body_expr(const parser::Expression& expr, const TypeContext& scope,
                                        std::string_view text, std::vector<Diagnostic>& diagnostics,
                                        const CallCheck* check_call);

// Each named parameter as a nullable local column: T of Expr<T> for a type T, DOUBLE for
// Expr<Numeric>, UNKNOWN otherwise; a SelectItems parameter also with its kind.
TypeContext param_type_context(std::span<const types::FunctionParam> params);

// Whether `op` (its first character) may combine the two types (their variants): anything with
// NULL or UNKNOWN, numbers with numbers, INTERVAL in * and /, and the date and time arithmetic of
// + and -.
bool arith_operands_compatible(const types::SqlType& left, const types::SqlType& right,
                               std::string_view op);

}  // namespace quilm::functions
