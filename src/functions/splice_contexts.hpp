// Fragment parameters of functions whose body is a query: the columns a fragment may use where the
// body splices it (its splice context: the FROM columns for WHERE, the output columns for HAVING),
// and the checks of a call's fragment arguments and of a definition's context annotations against
// them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "typing/type_context.hpp"
#include "typing/diagnostic.hpp"
#include "db/model_schema.hpp"
#include "parser/ast.hpp"
#include "types/function_sig.hpp"

namespace quilm::functions {

using db::ModelSchema;
using typing::ColumnItems;
using typing::Diagnostic;
using typing::TypeContext;

// An argument of a call bound to a parameter: its expression and text span in the calling file.
struct BoundArgument {
  parser::Expression expr;
  parser::TextSpan span;
};
using ArgumentBindings = std::map<std::string, BoundArgument, std::less<>>;

// Parameter name to the columns available where the body splices it; a parameter without an entry
// has no known splice context.
using SpliceContexts = std::map<std::string, ColumnItems, std::less<>>;

// For each parameter that is no TableExpr: the FROM columns when WHERE names it, the output
// columns when HAVING does, only those in both when both do; no entry when neither does or nothing
// is left.
SpliceContexts infer_splice_contexts(const types::FunctionSig& signature,
                                     const parser::SelectStmt& body, const TypeContext& scope);

// The output columns of a body's SELECT typed in `scope` (t.* and * expanded through the scope's
// relation column lists; "?col?" for an item without a name), in the shape of a model's schema,
// with each column's type beside it (absent when it has none).
struct BodyColumns {
  std::vector<db::Column> columns;
  std::vector<std::optional<typing::ExprType>> types;  // one per column
};
BodyColumns body_select_columns(const parser::SelectStmt& statement, const TypeContext& scope);

// The output columns of a query body typed in `scope`, every star expanded: `t.*` to the columns
// of the relation `t` names, `*` to those of the one relation the FROM clause reads (a relation
// list, alias resolved, or a CTE). None when a star cannot be expanded: the relation is unknown or
// opaque, or `*` reads more than one relation. The statement's own WITH clause is not typed here:
// `scope` holds its CTEs already.
std::optional<ColumnItems> expanded_select_columns(const parser::SelectStmt& statement,
                                                   const TypeContext& scope);

// A call's fragment arguments against the called body: "fragment-kind-mismatch" for SelectItems
// arguments of a lower kind, "annotation-too-wide" for a context annotation with columns the
// splice point lacks, "fragment-column-missing" for each column an argument reads that its splice
// context lacks. Ranges are spans of the calling text.
std::vector<Diagnostic> check_fragment_arguments(const types::FunctionSig& signature,
                                                 const parser::SelectStmt& body,
                                                 const TypeContext& body_scope,
                                                 const TypeContext& caller_scope,
                                                 const ArgumentBindings& arguments);

// "context-mismatch" (at the parameter's type) for each context annotation of a parameter that
// WHERE splices, when it differs from the TableExpr parameter the body's FROM clause reads.
std::vector<Diagnostic> check_context_annotations(const types::FunctionSig& signature,
                                                  const parser::SelectStmt& body);

}  // namespace quilm::functions
