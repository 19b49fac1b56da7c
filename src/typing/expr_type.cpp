/*
 * Provides the one shared Unknown type and three type-class tests that typing uses when promoting
 * and unifying types; the numeric and temporal tests compare ranges of kinds.
 */
#include "typing/expr_type.hpp"

namespace quilm::typing {

const ExprType& shared_unknown_type() {
  static const ExprType unknown{types::SqlType{types::SqlType::Unknown{}}, true};
  return unknown;
}

bool is_numeric_type(const types::SqlType& type) {
  // Any kind declared between SMALLINT and DECIMAL counts too.
  return type.kind() >= types::SqlTypeKind::SmallInt && type.kind() <= types::SqlTypeKind::Decimal;
}

bool is_textual_type(const types::SqlType& type) {
  const types::SqlTypeKind kind = type.kind();
  return kind == types::SqlTypeKind::Varchar || kind == types::SqlTypeKind::Char ||
         kind == types::SqlTypeKind::Text;
}

bool is_temporal_type(const types::SqlType& type) {
  return type.kind() >= types::SqlTypeKind::Date && type.kind() <= types::SqlTypeKind::Interval;
}

}  // namespace quilm::typing
