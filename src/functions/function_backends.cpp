#include "functions/function_backends.hpp"

namespace quilm::db {

// Not built yet: until backend-specific functions are known, every body runs on every backend.
types::BackendSet function_backends_in_text(const parser::Expression&, const Database&, Workspace) {
  return types::BackendSet::all();
}

}  // namespace quilm::db
