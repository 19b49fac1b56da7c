// The analysis' own conversions of the features' answers, for the tests and benchmarks that ask
// the features themselves and want their results as the door gives them. The edge never includes
// this header: it asks `Analysis` for whole answers.
#pragma once

#include "analysis/analysis.hpp"
#include "features/code_actions.hpp"
#include "features/edits.hpp"
#include "typing/diagnostic.hpp"

#include <filesystem>
#include <vector>

namespace quilm::analysis {

class AnalysisTesting {
 public:
  // Diagnostics of the text registered at `path` as `Analysis::diagnostics` forms them: ranges and
  // the places of their expansion frames counted as the editor counts, each on the file that shows
  // it.
  static std::vector<EditorDiagnostic> editor_diagnostics(
      const Analysis& analysis, const std::filesystem::path& path,
      std::vector<typing::Diagnostic> diagnostics);
  // A feature's edit placed and counted as the rename and the code actions place theirs.
  static EditorWorkspaceEdit editor_edit(const Analysis& analysis,
                                         const features::WorkspaceEdit& edit);
  static std::vector<EditorCodeAction> editor_actions(const Analysis& analysis,
                                                      std::vector<features::CodeAction> actions);
};

}  // namespace quilm::analysis
