// The changes the editor features propose to files, as the analysis side sees them: text edits in
// Unicode scalar values, grouped by the file on disk they apply to, and the file operations
// (create, rename) of a workspace edit, each group with the line index of the text its ranges count
// over, so that the analysis can count them as the editor does.
#pragma once

#include "base/line_index.hpp"
#include "base/positions.hpp"
#include "features/sections.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quilm::features {

struct TextEdit {
  LineColRange range;
  std::string new_text;
  friend bool operator==(const TextEdit&, const TextEdit&) = default;
};

// Edits of one file on disk. Their ranges count over the text `counted_lines` indexes (the memoised
// index of a registered text), with its first line at `first_line` of the file (a section of a
// multi-model file is whole lines of its host); without an index (a new file) nothing needs
// recounting.
struct FileEdits {
  std::filesystem::path path;
  std::vector<TextEdit> edits;
  std::shared_ptr<const LineIndex> counted_lines;
  std::uint32_t first_line = 0;
};

// A new, empty file, to be filled by the FileEdits that follow it.
struct CreateFile {
  std::filesystem::path path;
  friend bool operator==(const CreateFile&, const CreateFile&) = default;
};

struct RenameFile {
  std::filesystem::path old_path;
  std::filesystem::path new_path;
  friend bool operator==(const RenameFile&, const RenameFile&) = default;
};

using FileOperation = std::variant<FileEdits, CreateFile, RenameFile>;

// A workspace edit in one of the protocol's two shapes: `changes` (text edits only, one entry per
// file) or `documentChanges` (operations applied in order).
struct WorkspaceEdit {
  enum class Shape { Changes, DocumentChanges };
  Shape shape = Shape::Changes;
  std::vector<FileOperation> operations;
};

// A new file with its whole content: create it, then insert the content at its start.
WorkspaceEdit new_file_edit(const std::filesystem::path& path, std::string content);

// One group of text edits as a `changes` edit.
WorkspaceEdit text_changes(FileEdits edits);

// The files the database knows under paths of their own: the sections of multi-model files and the
// SQL of Python models. No edit may name such a path, since no file on disk has it.
struct VirtualPaths {
  FileSegments segments;
  PathMap<PythonModelOrigin> python_origins;
};

// The edits of a registered path, counted over its text's index `lines`, placed on the file that
// holds its text: a section's on its host
// file, lines shifted by the section's first line; a file's own on itself. None for the SQL of a
// Python model and for a path that is no absolute path (no file the editor could open).
std::optional<FileEdits> placed_edits(const VirtualPaths& virtuals,
                                      const std::filesystem::path& registered,
                                      std::shared_ptr<const LineIndex> lines,
                                      std::vector<TextEdit> edits);

// The host file of a section's virtual path, with the section's first line; none for another path.
std::optional<ModelSegment> section_of(const VirtualPaths& virtuals,
                                                 const std::filesystem::path& path,
                                                 std::filesystem::path* host = nullptr);

}  // namespace quilm::features
