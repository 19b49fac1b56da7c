// The provenance and joins that a function's frontmatter declares, checked against the SELECT of
// its body: every declared output column must be produced and read exactly the declared source
// columns, and every declared join must be a join of the body's FROM clause. An unstable feature:
// the file check runs it only for projects with `unstable_schema: true`.
#pragma once

#include <optional>
#include <vector>

#include "db/database.hpp"
#include "typing/diagnostic.hpp"
#include "functions/frontmatter.hpp"
#include "parser/ast.hpp"

namespace quilm::functions {

using db::Database;
using db::SourceFile;
using typing::Diagnostic;
using typing::DiagnosticRange;

// Declared provenance and joins against the bodies of the file's definitions, in the file's order
// of sub-checks (checks/function_subchecks.hpp).
std::vector<Diagnostic> validate_function_provenance(const Database& db, SourceFile file);

// Every column reference in the expression, at any depth, in preorder; the names of called
// functions and the dotted paths of quilm path calls are none.
std::vector<parser::ColumnRef> expression_column_refs(const parser::Expression& expr);

// "provenance-mismatch" for each declared output column the SELECT does not produce, each declared
// source it does not read and each column it reads undeclared (both sorted by name), at `range`.
std::vector<Diagnostic> check_provenance_columns(
    const parser::SelectStmt& body, const std::optional<std::vector<ProvenanceEntry>>& provenance,
    const DiagnosticRange& range);

// Per declared join: "declared-cardinality-unverifiable" when it gives a cardinality, then
// "joins-mismatch" when its table is no alias of a JOIN of the body's FROM clause, at `range`.
std::vector<Diagnostic> check_declared_joins(const parser::SelectStmt& body,
                                             const std::vector<JoinSpec>& joins,
                                             const DiagnosticRange& range);

}  // namespace quilm::functions
