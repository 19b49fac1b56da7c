// The type check of a model: its column references against the types its inputs declare.
#include "checks/checks.hpp"

namespace quilm::db {

// The type checks of a model against its inputs. None is built yet.
inc::Unit CheckTypeDiagnostics::compute(const Database&, CheckTypeDiagnosticsArgs) { return {}; }

}  // namespace quilm::db
