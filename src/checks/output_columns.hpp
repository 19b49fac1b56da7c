// What a SELECT statement produces: its output columns with names and types (in its own scope,
// its CTEs included), and its output types alone (in the scope handed over, merged position by
// position with the branches of UNION, INTERSECT and EXCEPT).
#pragma once

#include <vector>

#include "checks/expr_typing.hpp"
#include "checks/type_context.hpp"
#include "parser/ast.hpp"

namespace quilm::db {

// One column per select item of the first SELECT (set operations are not looked at): named by its
// alias, else its column name, "extract", "case_expr" or the function name, else "col{position}";
// an item that cannot be typed (a star among them) is UNKNOWN and nullable.
ColumnItems select_output_columns(const parser::SelectStmt& statement, const TypeContext& scope,
                                  TypingDepth depth = {});

// One type per select item, typed in `scope` itself (the statement's own CTEs are not added),
// unified with the types of the set operand's items at the same positions.
std::vector<ExprType> select_output_types(const parser::SelectStmt& statement,
                                          const TypeContext& scope, TypingDepth depth = {});

}  // namespace quilm::db
