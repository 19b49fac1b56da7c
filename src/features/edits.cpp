#include "features/edits.hpp"

#include <utility>

namespace quilm::features {

WorkspaceEdit new_file_edit(const std::filesystem::path& path, std::string content) {
  WorkspaceEdit edit{WorkspaceEdit::Shape::DocumentChanges, {}};
  edit.operations.emplace_back(CreateFile{path});
  FileEdits fill{path, {TextEdit{LineColRange{}, std::move(content)}}, nullptr, 0};
  edit.operations.emplace_back(std::move(fill));
  return edit;
}

WorkspaceEdit text_changes(FileEdits edits) {
  WorkspaceEdit edit{WorkspaceEdit::Shape::Changes, {}};
  edit.operations.emplace_back(std::move(edits));
  return edit;
}

}  // namespace quilm::features
