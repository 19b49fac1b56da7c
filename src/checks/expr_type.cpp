/*
 * Keeps one unknown expression type, built once and then shared.
 */
#include "checks/expr_type.hpp"

namespace quilm::db {

const ExprType& shared_unknown_type() {
  static const ExprType unknown{types::SqlType{types::SqlType::Unknown{}}, true};
  return unknown;
}

}  // namespace quilm::db
