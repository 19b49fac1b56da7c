// The CTEs of a function's query body in a type scope: each registered after the CTEs it reads, and
// CTEs that read each other in a circle reported. A body's other checks (its identifiers, the
// splice contexts of its fragment parameters, the columns of a table call) are typed in the scope
// this gives.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "typing/type_context.hpp"
#include "typing/diagnostic.hpp"
#include "parser/ast.hpp"

namespace quilm::functions {

using typing::Diagnostic;
using typing::TypeContext;

struct QueryBodyContext {
  TypeContext context;
  std::vector<Diagnostic> diagnostics;  // "cte-cycle", one per CTE met again while in progress
};

// A copy of `enclosing` with the CTEs of the statement's WITH clause: their columns, each CTE as an
// alias of itself, and an opaque mark for a CTE whose columns come from a quilm.functions call
// (SELECT * from one, or the call alone). The CTEs are visited in declaration order (a name
// written twice keeps its later CTE), each after its dependencies, and typed with the CTEs that
// completed before it. Ranges are byte spans of the text the statement was parsed from.
QueryBodyContext query_body_context(const parser::SelectStmt& statement,
                                    const TypeContext& enclosing);

}  // namespace quilm::functions
