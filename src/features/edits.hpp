// The changes the editor features propose to files, as the analysis side sees them: text edits as
// byte spans, grouped by the registered path whose text they change (a section's virtual path
// included; the analysis places them on the file that holds that text), and the file operations
// (create, rename) of a workspace edit.
#pragma once

#include "base/line_index.hpp"
#include "features/sections.hpp"
#include "parser/parse.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quilm::features {

struct TextEdit {
  parser::TextSpan span;
  std::string new_text;
  friend bool operator==(const TextEdit&, const TextEdit&) = default;
};

// Edits of one text: the one registered at `path` (a file, or a section's virtual path), or, for a
// file the database holds no text of (a project's sources file), the text `unregistered_lines`
// indexes; a new file's edits insert at its start.
struct FileEdits {
  std::filesystem::path path;
  std::vector<TextEdit> edits;
  std::shared_ptr<const LineIndex> unregistered_lines = nullptr;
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
// SQL of Python models. No edit may name such a path, since no file on disk has it. Borrowed from
// their keeper for the length of a request.
struct VirtualPaths {
  const FileSegments& segments;
  const PythonOrigins& python_origins;
};

// The edits of a registered path, when a file the editor could open holds its text (a section's
// host file, or the file itself, by an absolute path). None for the SQL of a Python model.
std::optional<FileEdits> registered_edits(const VirtualPaths& virtuals,
                                          const std::filesystem::path& registered,
                                          std::vector<TextEdit> edits);

}  // namespace quilm::features
