#include "features/request_frame.hpp"

#include "base/line_index.hpp"
#include "db/file_lines.hpp"
#include "db/file_queries.hpp"

#include <utility>

namespace quilm::features {

namespace fs = std::filesystem;

std::optional<RequestFrame> request_frame(const db::Database& db, const fs::path& path,
                                          LineCol position) {
  const std::optional<db::SourceFile> file = db.find_source_file(path);
  if (!file) return std::nullopt;
  RequestFrame frame{*file, path, db.text(*file), 0, db::line_index(db, *file)};
  frame.offset = frame.lines->offset(position);
  return frame;
}

std::optional<parser::File> file_root(const db::Database& db, db::SourceFile file) {
  return parser::File::cast(db::parse_file(db, file)->root());
}

std::vector<LineColRange> text_ranges(const LineIndex& lines,
                                      const std::vector<parser::TextSpan>& spans) {
  std::vector<LineColRange> ranges;
  ranges.reserve(spans.size());
  for (const parser::TextSpan& span : spans) ranges.push_back(lines.range(span.start, span.end));
  return ranges;
}

std::shared_ptr<const std::vector<db::SourceFile>> workspace_files(const db::Database& db) {
  const std::optional<db::Workspace> workspace = db.workspace();
  if (!workspace) return nullptr;
  return db.files(*workspace);
}

fs::path project_root_of_file(const db::Database& db, const fs::path& path) {
  const std::optional<db::SourceFile> file = db.find_source_file(path);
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
  if (root->empty()) return std::nullopt;
  return db.find_project(*root);
}

Location placed_in_host(Location location, const FileSegments& segments) {
  const std::string& text = location.path.native();
  const std::size_t separator = text.rfind("::");
  if (separator == std::string::npos) return location;
  const auto host = segments.find(fs::path(text.substr(0, separator)));
  if (host == segments.end()) return location;
  for (const ModelSegment& segment : host->second) {
    if (segment.virtual_path != location.path) continue;
    location.range.start.line =
        shifted_line(location.range.start.line, segment.start_line);
    location.range.end.line = shifted_line(location.range.end.line, segment.start_line);
    location.path = host->first;
    break;
  }
  return location;
}

Location placed_in_python_file(Location location,
                               const PathMap<PythonModelOrigin>& origins) {
  const auto origin = origins.find(location.path);
  if (origin == origins.end()) return location;
  const std::uint32_t line = origin->second.decorator_line;
  location.range.start.line = shifted_line(location.range.start.line, line);
  location.range.end.line = shifted_line(location.range.end.line, line);
  location.path = origin->second.python_file;
  return location;
}

std::string quoted_expression(std::string_view text) {
  if (text.size() <= kMaxQuotedExpressionBytes) return std::string("`").append(text).append("`");
  std::size_t cut = kMaxQuotedExpressionBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string("`").append(text.substr(0, cut)) + "\u2026` (" + std::to_string(text.size()) +
         " bytes)";
}

}  // namespace quilm::features
