// The result types of calls: SQL functions (by their built-in signature for a few names, else by a
// fixed rule per known function), quilm.functions calls (the declared result, a struct result
// extended by the columns of a struct argument when its tail says so) and quilm.as_struct.
#pragma once

#include <optional>

#include "typing/expr_type.hpp"
#include "typing/expr_typing.hpp"
#include "typing/type_context.hpp"
#include "parser/ast.hpp"

namespace quilm::typing {

// None for a call whose name is not a known SQL function.
std::optional<ExprType> function_call_type(const parser::FunctionCall& call,
                                           const TypeContext& scope, TypingDepth depth = {});

// None when the scope has no function of the call's name; Unknown when its result type is not
// usable.
std::optional<ExprType> path_call_type(const parser::QuilmPathCall& call, const TypeContext& scope,
                                       TypingDepth depth = {});

// The struct of the named relation's columns minus the EXCEPT list; none when the relation has no
// columns in scope.
std::optional<ExprType> as_struct_type(const parser::QuilmAsStructCall& call,
                                       const TypeContext& scope);

}  // namespace quilm::typing
