#include "checks/function_subchecks.hpp"

namespace quilm::db {

// Not built yet: the checks of calls in models answer nothing until they are built.

std::vector<Diagnostic> check_model_function_calls(const Database&, Workspace, SourceFile) {
  return {};
}
std::vector<Diagnostic> check_provenance_pushdown_advisory(const Database&, Workspace, SourceFile) {
  return {};
}

}  // namespace quilm::db
