// The result of typing one expression or column: a SQL type with its nullability. No type known is
// an absent std::optional<ExprType>; `Unknown` is an ordinary, known type that could not be
// determined.
#pragma once

#include "types/sql_type.hpp"

namespace quilm::typing {

struct ExprType {
  types::SqlType ty;
  bool nullable = true;
  friend bool operator==(const ExprType&, const ExprType&) = default;
};

// The one process-wide {Unknown, nullable} value, built on first use and never changed.
const ExprType& shared_unknown_type();

// Classes of types that typing rules and checks treat alike.
bool is_numeric_type(const types::SqlType& type);   // SMALLINT to DECIMAL
bool is_textual_type(const types::SqlType& type);   // VARCHAR, CHAR, TEXT
bool is_temporal_type(const types::SqlType& type);  // DATE, TIME, TIMESTAMP, INTERVAL

}  // namespace quilm::typing
