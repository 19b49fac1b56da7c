// Row requirements of struct arguments: the type test that argument checks share (exact or
// equivalent types, and widening that loses nothing), the match of a struct
// parameter's fields against the columns an argument provides, the registration of the aliased
// FROM items of an expanded function body, and two column filters.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "typing/type_context.hpp"
#include "parser/ast.hpp"
#include "types/function_sig.hpp"
#include "types/sig_type.hpp"
#include "types/sql_type.hpp"

namespace quilm::typing {

// Whether a value of `actual` is accepted where `declared` is written: equal or equivalent types,
// or a widening: an integer into a larger one, any number into DOUBLE (an exact one into FLOAT),
// an integer or DECIMAL into a DECIMAL with as many integer and fraction digits (SMALLINT needs 5
// integer digits, INTEGER 10, BIGINT 19), a VARCHAR or CHAR into a VARCHAR as long or unbounded (or
// TEXT). Narrowing never satisfies, nor does anything inside an ARRAY, STRUCT or MAP beyond
// equivalence. NULL and UNKNOWN satisfy nothing here.
bool type_satisfies(const types::SqlType& declared, const types::SqlType& actual);
// The same for the expression `written`, of type `actual`: an integer written out also satisfies
// where its own digits fit (100000 is accepted as a DECIMAL(10,2), an INTEGER column is not).
bool value_satisfies(const types::SqlType& declared, const types::SqlType& actual,
                     const parser::Expression& written);

// Matched (with the columns no field names when the tail is named), a missing field, or a field of
// the wrong type.
using RowMatch = Result<std::optional<types::TailBinding>, types::RowMatchError>;

// Every required field must be among `given` (the first column of its name counts) with a type
// that satisfies it; columns beyond the required ones never fail the match.
RowMatch row_requirement_mismatch(std::span<const types::StructField> required,
                                  std::span<const types::ColumnItem> given,
                                  const types::TailKind& tail);

using NameSet = std::set<std::string, std::less<>>;

// Copies of the columns whose name is in `names`, in order.
ColumnItems filter_names_in_set(std::span<const ColumnItem> columns, const NameSet& names);
// Copies of the columns whose name is not in `names`, in order.
std::vector<types::ColumnItem> filter_fields_not_in_set(std::span<const types::ColumnItem> columns,
                                                        const NameSet& names);

// The columns of a table reference through a quilm path (the call checker's path_call_columns).
using PathCallColumns = std::function<std::optional<ColumnItems>(const parser::TableRef&)>;

// Registers the aliased FROM and JOIN items of a called function's query body in its expansion
// scope: an item naming a TableExpr parameter takes the columns bound to that parameter (or
// becomes an alias of it), any other takes what `path_call_columns` gives. Unaliased items are
// left out.
void register_body_from_items(TypeContext& scope, const parser::SelectStmt& body,
                              const types::FunctionSig& signature,
                              const PathCallColumns& path_call_columns);

}  // namespace quilm::typing
