// The backends that an expression of a function body implies (the backend-qualified functions it
// calls, and the backends declared by the functions it calls), and the comparison of a
// definition's declared backends with them.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "db/database.hpp"
#include "parser/ast.hpp"
#include "types/backend_set.hpp"

namespace quilm::functions {

using db::Database;
using db::Workspace;

// All backends when the expression implies none, else the sorted backend names it implies (none
// at all when it calls functions of two different backends).
types::BackendSet function_backends_in_text(const parser::Expression& expr, const Database& db,
                                            Workspace workspace);

// The message "declared backends {} widen the body's inferred backends {}" when the declared set
// is no subset of the inferred one; else the effective set (the declared one when given).
std::variant<std::string, types::BackendSet> backends_widening_message(
    const std::optional<types::BackendSet>& declared, const types::BackendSet& inferred);

}  // namespace quilm::functions
