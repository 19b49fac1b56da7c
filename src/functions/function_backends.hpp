// The backends that an expression of a function body implies: the backend-specific functions it
// calls, directly or through the functions it calls in turn.
#pragma once

#include "db/database.hpp"
#include "parser/ast.hpp"
#include "types/backend_set.hpp"

namespace quilm::db {

// All backends when the expression implies none, else the sorted backend names it implies.
types::BackendSet function_backends_in_text(const parser::Expression& expr, const Database& db,
                                            Workspace workspace);

}  // namespace quilm::db
