// Checks of a model's SQL that need no upstream schema: PIVOT and UNPIVOT (their output columns
// depend on data), CAST types and function names the type model does not know, window functions in
// WHERE, GROUP BY and HAVING, and unqualified columns over a FROM clause with several sources. Also
// the backends that a defined function's body needs, for the backend check of definitions.
//
// `check_file_diagnostics` runs the four checks, in this order, for a file that holds a model.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "typing/type_context.hpp"
#include "db/database.hpp"
#include "parser/ast.hpp"
#include "types/backend_set.hpp"

namespace quilm::checks {

using db::Database;
using db::SourceFile;
using db::Workspace;
using typing::Diagnostic;
using typing::TypeContext;

// One PIVOT_CLAUSE or UNPIVOT_CLAUSE anywhere in the tree (subqueries, CTEs and function bodies
// included) is one error, in tree order.
std::vector<Diagnostic> unsupported_pivot_diagnostics(const parser::CstNode& root);

// The warnings of one select-item expression: a CAST whose type does not read (following the
// operands of nested CASTs only), at the type as written, then an unqualified call of a function
// nobody knows, at its name. Arguments of calls, operands of other operators and CASE branches are
// not looked into.
std::vector<Diagnostic> cast_and_function_name_diagnostics(const parser::Expression& expr);
// The same, pushed into DiagnosticAcc for the running query.
void check_cast_and_function_names(const parser::Expression& expr);

// A window function where only scalar or aggregate expressions are allowed.
struct WindowMisuse {
  std::string function;  // the trimmed text of the offending expression
  std::string clause;    // "WHERE", "GROUP BY" or "HAVING"
  parser::TextSpan span;
  friend bool operator==(const WindowMisuse&, const WindowMisuse&) = default;
};

// The window functions of the statement's WHERE condition, GROUP BY items and HAVING condition, and
// of those clauses of the subqueries inside them (a subquery's select list may hold windows), in
// discovery order. A place found twice is listed once.
std::vector<WindowMisuse> windows_in_clauses(const parser::SelectStmt& stmt,
                                             const TypeContext& scope);

std::vector<Diagnostic> window_misuse_diagnostics(const std::vector<WindowMisuse>& misuses);

// Every unqualified column that is a whole select item, as soon as the FROM clause has two sources
// (table references and joins counted together); no lookup is made. Zero ranges.
std::vector<Diagnostic> ambiguous_column_diagnostics(const parser::SelectStmt& stmt);

// The backends the body of the file's first quilm.define of this name implies; none when there is
// no such definition or its body is no expression (a query body).
std::optional<types::BackendSet> inferred_backends_of(const Database& db, SourceFile file,
                                                      Workspace workspace, std::string_view name);

}  // namespace quilm::checks
