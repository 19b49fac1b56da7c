// What the analysis gives the editor, counted as the editor counts (EditorPosition: its lines and
// the agreed unit): locations, the range of a rename, diagnostics, workspace edits and code
// actions. The features answer in the server's own positions (LineCol, scalar values over a
// registered text); every range leaves the analysis through the conversions here, over the line
// index of the text it counts over, so no answer reaches the edge in the other unit.
#pragma once

#include "base/line_index.hpp"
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

// A diagnostic as published: its own range and each expansion frame's (in `frames()` order; none
// for a frame without a place), as the editor counts them. The ranges inside `diagnostic` stay in
// the server's positions and are not sent.
struct EditorDiagnostic {
  typing::Diagnostic diagnostic;
  EditorRange range;
  std::vector<std::optional<EditorRange>> frame_ranges;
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

// `range`, counted over the text `lines` indexes whose first line is line `first_line` of its file,
// as the editor counts it in `encoding`; and an editor's range back.
EditorRange to_editor(const LineColRange& range, const LineIndex& lines, std::uint32_t first_line,
                      PositionEncoding encoding);
LineColRange from_editor(const EditorRange& range, const LineIndex& lines, std::uint32_t first_line,
                         PositionEncoding encoding);

// Each group's edits recounted over its text's index; inserted lines take the line ending of the
// file they go into (judged by its first line ending).
EditorWorkspaceEdit to_editor(const features::WorkspaceEdit& edit, PositionEncoding encoding);
std::vector<EditorCodeAction> to_editor(std::vector<features::CodeAction> actions,
                                        PositionEncoding encoding);

}  // namespace quilm::analysis
