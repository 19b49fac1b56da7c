// What the analysis gives the editor, counted as the editor counts (EditorPosition: its lines and
// the agreed unit): locations, the range of a rename, completion items, diagnostics, workspace
// edits, code actions and the model files a rename moves. The features answer in byte spans of
// registered texts; every span leaves the analysis through one conversion
// (`Analysis::editor_location`), which places it on the file the editor shows and counts it over
// that file's line index, so no answer reaches the edge in another unit.
#pragma once

#include "base/positions.hpp"

#include <cstddef>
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

// What a completion item offers, by the protocol's numbers of its item kinds.
enum class CompletionItemKind : std::uint8_t {
  Function = 3,
  Field = 5,
  Module = 9,
  File = 17,
  Struct = 22,
};

struct EditorCompletionItem {
  std::string label;
  CompletionItemKind kind = CompletionItemKind::Field;
  std::optional<std::string> detail;
  std::optional<std::string> documentation;  // plain text
  std::optional<std::string> insert_text;
  friend bool operator==(const EditorCompletionItem&, const EditorCompletionItem&) = default;
};

// The items offered at the cursor, in order; `incomplete` when more were left out (the editor asks
// again as the user types on). With `replaced`, the word (in document lines) that each insert text
// replaces: editors replace only the word after the last dot of a dotted name.
struct EditorCompletionList {
  std::vector<EditorCompletionItem> items;
  bool incomplete = false;
  std::optional<EditorRange> replaced;
};

// Who found a diagnostic: the checks, or a run of a Python model file that failed.
enum class DiagnosticSource : std::uint8_t { Checks, PythonRun };

// How grave a diagnostic is, the gravest first.
enum class DiagnosticSeverity : std::uint8_t { Error, Warning, Information, Hint };

// One function expansion a diagnostic was found in, as its data names it.
struct DiagnosticExpansion {
  std::string function;
  std::string param;
  std::string bound_type;
  friend bool operator==(const DiagnosticExpansion&, const DiagnosticExpansion&) = default;
};

// One entry of a diagnostic's data (what the editor keeps with it and hands back with a request
// for its quick fixes): a key and a value, none (`std::monostate`), a text, a count or the
// expansions it was found in.
using DiagnosticValue =
    std::variant<std::monostate, std::string, std::size_t, std::vector<DiagnosticExpansion>>;
struct DiagnosticField {
  std::string key;
  DiagnosticValue value;
  friend bool operator==(const DiagnosticField&, const DiagnosticField&) = default;
};

// A place tied to a diagnostic (an expansion frame's call), with its line of the message.
struct DiagnosticRelated {
  EditorLocation place;
  std::string message;
  friend bool operator==(const DiagnosticRelated&, const DiagnosticRelated&) = default;
};

// A diagnostic as published, every place counted as the editor counts. The message ends with a
// line per expansion frame, outermost first; `related` holds the frames' places in that order
// (none for a frame without one); `data` is empty when the diagnostic has none.
struct EditorDiagnostic {
  std::string message;
  std::optional<std::string> code;
  DiagnosticSeverity severity = DiagnosticSeverity::Error;
  EditorRange range;
  DiagnosticSource source = DiagnosticSource::Checks;
  std::vector<DiagnosticRelated> related;
  std::vector<DiagnosticField> data;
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

// A file the edit creates, empty (its content comes as a text edit after it).
struct EditorCreateFile {
  std::filesystem::path path;
  friend bool operator==(const EditorCreateFile&, const EditorCreateFile&) = default;
};

// A file the edit moves.
struct EditorRenameFile {
  std::filesystem::path old_path;
  std::filesystem::path new_path;
  friend bool operator==(const EditorRenameFile&, const EditorRenameFile&) = default;
};

using EditorFileOperation = std::variant<EditorFileEdits, EditorCreateFile, EditorRenameFile>;

// The protocol's two shapes of a workspace edit: `changes` (text edits only, one entry per file)
// or `documentChanges` (operations applied in order).
enum class EditorEditShape : std::uint8_t { Changes, DocumentChanges };

struct EditorWorkspaceEdit {
  EditorEditShape shape = EditorEditShape::Changes;
  std::vector<EditorFileOperation> operations;
};

struct EditorCodeAction {
  std::string title;
  std::string kind;
  EditorWorkspaceEdit edit;
};

// A model's file that moves with a rename: the server registers the old file's text under the new
// path once the editor has moved it.
struct ModelFileMove {
  std::filesystem::path old_path;
  std::filesystem::path new_path;
  friend bool operator==(const ModelFileMove&, const ModelFileMove&) = default;
};

}  // namespace quilm::analysis
