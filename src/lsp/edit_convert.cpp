#include "lsp/edit_convert.hpp"

#include "lspfw/uri.hpp"

#include <map>
#include <string>
#include <utility>
#include <variant>

namespace quilm::lsp {
namespace {

using lspfw::Json;

Json position_json(const LineCol& position) {
  return Json{{"line", position.line}, {"character", position.character}};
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

std::optional<Json> text_edits_json(const features::FileEdits& group, PositionEncoding encoding) {
  Json edits = Json::array();
  // One index for the group's text, however many edits count over it.
  const std::optional<LineIndex> lines =
      group.counted_text ? std::optional<LineIndex>(std::in_place, group.counted_text)
                         : std::nullopt;
  // Inserted lines end as the file's own do, so a CRLF file gets no mixed endings.
  const bool crlf = group.counted_text && ends_lines_with_crlf(*group.counted_text);
  for (const features::TextEdit& edit : group.edits) {
    const LineColRange range =
        lines ? to_protocol(edit.range, *lines, group.first_line, encoding) : edit.range;
    edits.push_back(Json{{"range", to_protocol_range(range)},
                         {"newText", crlf ? with_crlf(edit.new_text) : edit.new_text}});
  }
  return edits;
}

}  // namespace

Json to_protocol_range(const LineColRange& range) {
  return Json{{"start", position_json(range.start)}, {"end", position_json(range.end)}};
}

std::optional<Json> workspace_edit_json(const features::WorkspaceEdit& edit,
                                        PositionEncoding encoding) {
  if (edit.shape == features::WorkspaceEdit::Shape::Changes) {
    Json changes = Json::object();
    for (const features::FileOperation& operation : edit.operations) {
      const auto* group = std::get_if<features::FileEdits>(&operation);
      if (!group) return std::nullopt;  // a file operation needs the other shape
      std::optional<std::string> uri = lspfw::path_to_file_uri(group->path);
      std::optional<Json> edits = text_edits_json(*group, encoding);
      if (!uri || !edits) return std::nullopt;
      Json& list = changes[*uri];
      if (list.is_null()) list = Json::array();
      for (Json& item : *edits) list.push_back(std::move(item));
    }
    return Json{{"changes", std::move(changes)}};
  }
  Json operations = Json::array();
  for (const features::FileOperation& operation : edit.operations) {
    if (const auto* group = std::get_if<features::FileEdits>(&operation)) {
      std::optional<std::string> uri = lspfw::path_to_file_uri(group->path);
      std::optional<Json> edits = text_edits_json(*group, encoding);
      if (!uri || !edits) return std::nullopt;
      operations.push_back(Json{{"textDocument", {{"uri", *uri}, {"version", nullptr}}},
                                {"edits", std::move(*edits)}});
    } else if (const auto* create = std::get_if<features::CreateFile>(&operation)) {
      std::optional<std::string> uri = lspfw::path_to_file_uri(create->path);
      if (!uri) return std::nullopt;
      operations.push_back(Json{{"kind", "create"}, {"uri", *uri}});
    } else {
      const auto& rename = std::get<features::RenameFile>(operation);
      std::optional<std::string> old_uri = lspfw::path_to_file_uri(rename.old_path);
      std::optional<std::string> new_uri = lspfw::path_to_file_uri(rename.new_path);
      if (!old_uri || !new_uri) return std::nullopt;
      operations.push_back(Json{{"kind", "rename"}, {"oldUri", *old_uri}, {"newUri", *new_uri}});
    }
  }
  return Json{{"documentChanges", std::move(operations)}};
}

Json code_actions_json(const std::vector<features::CodeAction>& actions,
                       PositionEncoding encoding) {
  Json list = Json::array();
  for (const features::CodeAction& action : actions) {
    std::optional<Json> edit = workspace_edit_json(action.edit, encoding);
    if (!edit) continue;
    list.push_back(
        Json{{"title", action.title}, {"kind", action.kind}, {"edit", std::move(*edit)}});
  }
  if (list.empty()) return Json(nullptr);
  return list;
}

}  // namespace quilm::lsp
