#include "analysis/editor_forms.hpp"

#include "analysis/documents.hpp"

#include <string_view>
#include <utility>

namespace quilm::analysis {
namespace {

// `range` with `first_line` taken off its lines, converted, and the lines shifted back.
template <class Range, class Convert>
auto relative_to(Range range, std::uint32_t first_line, Convert convert) {
  range.start.line = range.start.line >= first_line ? range.start.line - first_line : 0;
  range.end.line = range.end.line >= first_line ? range.end.line - first_line : 0;
  auto converted = convert(range);
  converted.start.line = shifted_line(converted.start.line, first_line);
  converted.end.line = shifted_line(converted.end.line, first_line);
  return converted;
}

// Whether the text's lines end in "\r\n", judged by its first line ending.
bool ends_lines_with_crlf(std::string_view text) {
  const std::size_t end = text.find('\n');
  return end != std::string_view::npos && end > 0 && text[end - 1] == '\r';
}

// Every "\n" not already preceded by "\r" written as "\r\n".
std::string with_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

EditorFileEdits editor_edits(const features::FileEdits& group, PositionEncoding encoding) {
  EditorFileEdits out{group.path, {}};
  out.edits.reserve(group.edits.size());
  // A new file's edits (no text counted over) insert at its start, the same place in every unit.
  static const LineIndex kNoText{std::string_view()};
  const LineIndex& lines = group.counted_lines ? *group.counted_lines : kNoText;
  // Inserted lines end as the file's own do, so a CRLF file gets no mixed endings.
  const bool crlf = ends_lines_with_crlf(lines.text());
  for (const features::TextEdit& edit : group.edits) {
    out.edits.push_back({to_editor(edit.range, lines, group.first_line, encoding),
                         crlf ? with_crlf(edit.new_text) : edit.new_text});
  }
  return out;
}

}  // namespace

EditorRange to_editor(const LineColRange& range, const LineIndex& lines, std::uint32_t first_line,
                      PositionEncoding encoding) {
  return relative_to(range, first_line, [&](const LineColRange& relative) {
    return lines.to_protocol(relative, encoding);
  });
}

LineColRange from_editor(const EditorRange& range, const LineIndex& lines, std::uint32_t first_line,
                         PositionEncoding encoding) {
  return relative_to(range, first_line, [&](const EditorRange& relative) {
    return lines.from_protocol(relative, encoding);
  });
}

EditorWorkspaceEdit to_editor(const features::WorkspaceEdit& edit, PositionEncoding encoding) {
  EditorWorkspaceEdit out{edit.shape, {}};
  out.operations.reserve(edit.operations.size());
  for (const features::FileOperation& operation : edit.operations) {
    if (const auto* group = std::get_if<features::FileEdits>(&operation)) {
      out.operations.emplace_back(editor_edits(*group, encoding));
    } else if (const auto* create = std::get_if<features::CreateFile>(&operation)) {
      out.operations.emplace_back(*create);
    } else {
      out.operations.emplace_back(std::get<features::RenameFile>(operation));
    }
  }
  return out;
}

std::vector<EditorCodeAction> to_editor(std::vector<features::CodeAction> actions,
                                        PositionEncoding encoding) {
  std::vector<EditorCodeAction> out;
  out.reserve(actions.size());
  for (features::CodeAction& action : actions) {
    out.push_back(EditorCodeAction{std::move(action.title), std::move(action.kind),
                                   to_editor(action.edit, encoding)});
  }
  return out;
}

}  // namespace quilm::analysis
