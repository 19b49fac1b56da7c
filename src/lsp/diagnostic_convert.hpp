// Conversion of the checks' diagnostics and of failed Python models into the protocol's: code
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

// The diagnostic of a failed Python model: an error from "quilm-python" at the start of the line of
// its traceback (the first line when it has none).
lspfw::Diagnostic python_error_diagnostic(const python::PythonModelError& error);

}  // namespace quilm::lsp
