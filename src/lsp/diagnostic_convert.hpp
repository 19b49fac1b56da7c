// Conversion of the checks' diagnostics into the protocol's: code names, severities, the `data`
// object quick fixes read back, and the text and related locations of problems found inside an
// expanded function. Pure functions, callable from any thread.
#pragma once

#include <vector>

#include "db/diagnostic.hpp"
#include "lspfw/protocol.hpp"

namespace quilm::lsp {

lspfw::Diagnostic to_lsp_diagnostic(const db::Diagnostic& diagnostic);
std::vector<lspfw::Diagnostic> to_lsp_diagnostics(const std::vector<db::Diagnostic>& diagnostics);

}  // namespace quilm::lsp
