// Conversion of the analysis' diagnostics (the checks' and failed Python models') into the protocol's: code
// names, severities, the `data` object quick fixes read back, and the text and related locations of
// problems found inside an expanded function. Pure functions, callable from any thread.
#pragma once

#include <vector>

#include "analysis/analysis_fwd.hpp"
#include "lspfw/protocol.hpp"

namespace quilm::lsp {

lspfw::Diagnostic to_lsp_diagnostic(const analysis::EditorDiagnostic& diagnostic);
std::vector<lspfw::Diagnostic> to_lsp_diagnostics(
    const std::vector<analysis::EditorDiagnostic>& diagnostics);

}  // namespace quilm::lsp
