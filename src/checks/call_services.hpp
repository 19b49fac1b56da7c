// The workspace's answers to the call checker (the ten services it is handed with every call), the
// check of a file's quilm.functions calls with them, and the columns of a table-valued function
// call read as a table in FROM: its query body typed with the call's table arguments bound.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "typing/type_context.hpp"
#include "db/database.hpp"
#include "functions/call_checker.hpp"
#include "parser/ast.hpp"

namespace quilm::checks {

using db::Database;
using db::SourceFile;
using db::Workspace;
using functions::CallCheckOperation;
using functions::CallCheckerCallbacks;
using typing::ColumnItems;
using typing::Diagnostic;
using typing::TypeContext;

// Which of the two sets: the full one for the calls of a file, or the one for function
// definitions checked on their own, whose two column services (and the spare slot) answer none.
enum class CallServiceSet : std::uint8_t { Full, Body };

// The services over the workspace, for checks of `calling_file`. They read the database as they are
// asked, so a query that uses them depends on what they read.
CallCheckerCallbacks workspace_call_services(const Database& db, Workspace workspace,
                                             SourceFile calling_file, CallServiceSet set);

// The calls of the file outside every definition body, and those inside the bodies of its fragment
// functions, each checked in the file's scope with the full set; diagnostics in document order.
std::vector<Diagnostic> check_model_function_calls(const Database& db, Workspace workspace,
                                                   SourceFile file);

// The call check with the body set, as the checks of function definitions hand it on.
CallCheckOperation run_call_checker_closure(const Database& db, Workspace workspace,
                                            SourceFile file);

// The columns of a FROM item: a table-valued call's, else the model (by the path's last segment)
// or seed (by its segments joined with "_") that its path names.
std::optional<ColumnItems> table_ref_columns(const Database& db, Workspace workspace,
                                             const parser::TableRef& table);

// The output columns of a call of a function whose result is TableExpr and whose body is a query,
// its stars expanded over the tables they read; none for a function on a call cycle, an unknown
// one, one without such a body, and one whose star cannot be expanded (its columns are unknown).
// `caller`, when given, is the scope of the query that calls: a bare name argument is one of its
// relations.
std::optional<ColumnItems> table_call_columns(const Database& db, Workspace workspace,
                                              const parser::QuilmPathCall& call,
                                              const TypeContext* caller = nullptr);

}  // namespace quilm::checks
