/*
 * Builds workspace edits from text edits. A new file becomes a create operation followed by one
 * insertion of its whole content. A group of edits becomes a `changes` edit. A registered path is
 * kept only when its text lives in a file the editor could open.
 */
#include "features/edits.hpp"

#include <utility>

namespace quilm::features {

WorkspaceEdit new_file_edit(const std::filesystem::path& path, std::string content) {
  WorkspaceEdit edit{WorkspaceEdit::Shape::DocumentChanges, {}};
  edit.operations.emplace_back(CreateFile{path});
  FileEdits fill{path, {TextEdit{parser::TextSpan{}, std::move(content)}}};
  edit.operations.emplace_back(std::move(fill));
  return edit;
}

WorkspaceEdit text_changes(FileEdits edits) {
  WorkspaceEdit edit{WorkspaceEdit::Shape::Changes, {}};
  edit.operations.emplace_back(std::move(edits));
  return edit;
}

std::optional<FileEdits> registered_edits(const VirtualPaths& virtuals,
                                          const std::filesystem::path& registered,
                                          std::vector<TextEdit> edits) {
  if (virtuals.python_origins.contains(registered)) return std::nullopt;
  const std::filesystem::path* host = section_named(virtuals.segments, registered).first;
  // A section is judged by its host file's path, but the edits still name the section's registered
  // path, e.g. a relative host path drops them.
  if (!(host ? *host : registered).is_absolute()) return std::nullopt;
  return FileEdits{registered, std::move(edits)};
}

}  // namespace quilm::features
