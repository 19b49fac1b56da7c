/*
 * Helpers each editor request starts from, all reading one snapshot. request_frame looks up the
 * file registered at a path and clamps the cursor to its text, and file_root casts the parsed
 * tree's root. The workspace and project helpers give null, empty or none when the snapshot lacks
 * that input, while joined and quoted_expression build the text of answers.
 */
#include "features/request_frame.hpp"

#include "db/file_queries.hpp"

#include <algorithm>
#include <utility>

namespace quilm::features {

namespace fs = std::filesystem;

std::optional<RequestFrame> request_frame(const db::Database& db, const fs::path& path,
                                          std::size_t offset) {
  const std::optional<db::SourceFile> file = db.find_source_file(path);
  if (!file) return std::nullopt;
  RequestFrame frame{*file, path, db.text(*file), 0};
  // An offset past the text's end becomes its end: a cursor at 10 in a 6-byte text reads 6.
  frame.offset = std::min(offset, frame.text->size());
  return frame;
}

std::optional<parser::File> file_root(const db::Database& db, db::SourceFile file) {
  return parser::File::cast(db::parse_file(db, file)->root());
}

std::shared_ptr<const std::vector<db::SourceFile>> workspace_files(const db::Database& db) {
  const std::optional<db::Workspace> workspace = db.workspace();
  if (!workspace) return nullptr;
  return db.files(*workspace);
}

fs::path project_root_of_file(const db::Database& db, const fs::path& path) {
  const std::optional<db::SourceFile> file = db.find_source_file(path);
  // No registered file gives the empty path, the same value a file outside every project gets.
  return file ? *db.project_root(*file) : fs::path();
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += separator;
    text += part;
  }
  return text;
}

std::optional<db::ProjectInput> project_of_file(const db::Database& db, db::SourceFile file) {
  const std::shared_ptr<const fs::path> root = db.project_root(file);
  // An empty root means the file lies outside every project, so no project is looked up.
  if (root->empty()) return std::nullopt;
  return db.find_project(*root);
}

std::string quoted_expression(std::string_view text) {
  if (text.size() <= kMaxQuotedExpressionBytes) return std::string("`").append(text).append("`");
  // Steps back over UTF-8 continuation bytes so the cut lands on a character's first byte: with a
  // 3-byte character starting at byte 199, byte 200 continues it, so the cut moves to 199 and that
  // character is dropped whole.
  std::size_t cut = kMaxQuotedExpressionBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  // The ellipsis goes inside the backticks and the count is the whole text's length, not the
  // quoted part's.
  return std::string("`").append(text.substr(0, cut)) + "\u2026` (" + std::to_string(text.size()) +
         " bytes)";
}

}  // namespace quilm::features
