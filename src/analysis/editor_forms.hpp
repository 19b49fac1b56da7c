// What the analysis gives the editor, counted as the editor counts (EditorPosition: its lines and
// the agreed unit): locations, the range of a rename, diagnostics, workspace edits and code
// actions. The features answer in byte spans of registered texts; every span leaves the analysis
// through one conversion (`Analysis::editor_location`), which places it on the file the editor
// shows and counts it over that file's line index, so no answer reaches the edge in another unit.
#pragma once

#include "base/positions.hpp"
#include "features/code_actions.hpp"
#include "features/edits.hpp"
#include "typing/diagnostic.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quilm::analysis {

// A place on a file the editor opens.
struct EditorLocation {
  std::filesystem::path path;
  EditorRange range;
  friend bool operator==(const EditorLocation&, const EditorLocation&) = default;
};

// The name a rename would change, in document lines, and its current spelling.
struct EditorRenameRange {
  EditorRange range;
  std::string placeholder;
  friend bool operator==(const EditorRenameRange&, const EditorRenameRange&) = default;
};

// Who found a diagnostic: the checks, or a run of a Python model file that failed.
enum class DiagnosticSource : std::uint8_t { Checks, PythonRun };

// A diagnostic as published: its own range and each expansion frame's place (in `frames()` order;
// none for a frame without a place), as the editor counts them. The ranges inside `diagnostic` stay
// as byte spans of the text the check ran on and are not sent.
struct EditorDiagnostic {
  typing::Diagnostic diagnostic;
  EditorRange range;
  std::vector<std::optional<EditorLocation>> frame_places;
  DiagnosticSource source = DiagnosticSource::Checks;
  friend bool operator==(const EditorDiagnostic&, const EditorDiagnostic&) = default;
};

struct EditorTextEdit {
  EditorRange range;
  std::string new_text;  // its lines end as the file's own do
  friend bool operator==(const EditorTextEdit&, const EditorTextEdit&) = default;
};

// The edits of one file on disk, in the file's lines.
struct EditorFileEdits {
  std::filesystem::path path;
  std::vector<EditorTextEdit> edits;
  friend bool operator==(const EditorFileEdits&, const EditorFileEdits&) = default;
};

using EditorFileOperation =
    std::variant<EditorFileEdits, features::CreateFile, features::RenameFile>;

struct EditorWorkspaceEdit {
  features::WorkspaceEdit::Shape shape = features::WorkspaceEdit::Shape::Changes;
  std::vector<EditorFileOperation> operations;
};

struct EditorCodeAction {
  std::string title;
  std::string kind;
  EditorWorkspaceEdit edit;
};

}  // namespace quilm::analysis
